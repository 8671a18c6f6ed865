/*
 * Builds the control window and keeps its controls in the one Window record that window() returns
 * and the other ui code shares. createAppFrame() empties that record, makes the frame and the
 * scrolled appPanel, then lets the group builders create their controls and places the results in
 * a grid. The state machine is attached afterwards, and shutdownWindow() waits for a firmware
 * worker at the end of the run.
 */
#include "ui/app_frame.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>

#include "firmware/wren_dfu_thread.h"
#include "ui/accessible.h"
#include "ui/audio_mode_group.h"
#include "ui/broadcast_devices.h"
#include "ui/settings_group.h"
#include "ui/text_tables.h"
#include "ui/tray.h"
#include "ui/window.h"
#include "ui/window_group.h"
#include "ui/wren_sm_delegate.h"

namespace corvane::ui {

wxFrame* createAppFrame(const WindowContext& context) {
    if (!textTablesBuilt()) buildTextTables();
    Window& w = window();
    // The old worker has to finish first: the next line drops its thread object along with the
    // rest of the old record.
    if (w.dfuThread) w.dfuThread->join();
    // Clears sm too, so attachStateMachine() must come after this function.
    w = Window();
    w.ctx = context;
    setWindowContext(std::make_shared<const WindowContext>(context));

    leaveTextUnselectedOnFocus();
    w.appFrame = new wxFrame(nullptr, wxID_ANY, "Corvane", wxDefaultPosition, wxSize(930, 560));
    // Decoded once for the frame and the tray icon: the file holds seven sizes.
    const wxIconBundle icons = loadAppIcons();
    if (!icons.IsEmpty()) w.appFrame->SetIcons(icons);
    w.statusBar = new AccessibleStatusBar(w.appFrame, _("Status Bar"));
    w.appFrame->SetStatusBar(w.statusBar);
    update_status_bar(_("Initializing"));
    w.on = loadAppImage("onS");
    w.off = loadAppImage("offS");

    // Scrolls when the desktop gives the frame less room than its content
    // needs (a tiling compositor, a small scaled screen): every control stays
    // reachable, none is squeezed below its least size.
    auto* scrolled = new wxScrolledWindow(w.appFrame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL, "appPanel");
    scrolled->SetScrollRate(10, 10);
    w.appPanel = scrolled;
    // Spare height goes to the lower row and spare width to the left column, as the proportions
    // below are 0 and 1 for each pair.
    w.appSizer = new wxFlexGridSizer(2, 2, 2, 4);
    w.appSizer->AddGrowableRow(0, 0);
    w.appSizer->AddGrowableRow(1, 1);
    w.appSizer->AddGrowableCol(0, 1);
    w.appSizer->AddGrowableCol(1, 0);

    wxSizer* audioMode = buildAudioModeGroup();
    w.tray = std::make_unique<Tray>(w.appFrame, icons, w.ctx.statusNotifier);
    wxSizer* windowGroup = buildWindowGroup();
    buildBroadcastAndDevices();
    wxSizer* settings = buildSettingsGroup();

    w.appSizer->Add(audioMode, 0, wxEXPAND | wxLEFT, 4);
    w.appSizer->Add(windowGroup, 0, wxEXPAND | wxRIGHT, 4);
    w.appSizer->Add(w.broadcastAndPairedDevicePanel, 0, wxEXPAND | wxLEFT, 4);
    w.appSizer->Add(settings, 0, wxEXPAND | wxRIGHT, 4);
    w.appPanel->SetSizer(w.appSizer);

    w.appFrame->Bind(wxEVT_ICONIZE, hide_window);
    w.appFrame->Bind(wxEVT_CLOSE_WINDOW, quit_window);

    enable_settings_widgets(false);
    w.appFrame->Layout();
    fitFrameToContent();
    return w.appFrame;
}

WrenStateMachineDelegate& windowObserver() {
    // One delegate serves each window built in turn, so the reference stays valid when the window
    // is replaced.
    static WrenSmDelegate delegate;
    return delegate;
}

void attachStateMachine(WrenStateMachine* stateMachine) { window().sm = stateMachine; }

void shutdownWindow() {
    Window& w = window();
    if (w.dfuThread) {
        w.dfuThread->join();
        // Cleared after the wait, so a second call finds nothing to join.
        w.dfuThread.reset();
    }
}

}  // namespace corvane::ui
