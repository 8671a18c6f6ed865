#include "ui/window_group.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/statbox.h>

#include "ui/tray.h"
#include "ui/window.h"
#include "ui/wx_poster.h"

namespace corvane::ui {

wxSizer* buildWindowGroup() {
    Window& w = window();
    w.windowSb = new wxStaticBox(w.appPanel, wxID_ANY, _("Window"), wxDefaultPosition, wxDefaultSize, 0, "windowSb");
    auto* sizer = new wxStaticBoxSizer(w.windowSb, wxVERTICAL);
    w.minimizeButton = new wxButton(w.windowSb, wxID_ANY, _("Minimize to System Tray"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "minimizeButton");
    w.quitButton = new wxButton(w.windowSb, wxID_ANY, _("Quit App"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "quitButton");
    sizer->AddStretchSpacer(1);
    sizer->Add(w.minimizeButton, 2, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->AddStretchSpacer(1);
    sizer->Add(w.quitButton, 2, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->AddStretchSpacer(1);
    w.minimizeButton->Bind(wxEVT_BUTTON, hide_window);
    w.quitButton->Bind(wxEVT_BUTTON, quit_window);
    return sizer;
}

void hide_window(wxEvent& event) {
    Window& w = window();
    if (w.appFrame == nullptr || !w.appFrame->IsShown()) return;
    // The frame sends the same event when it is restored (on Windows, and on
    // GTK whenever the window manager restores it): hiding then would take
    // away the window the user has just asked for.
    const auto* iconize = dynamic_cast<const wxIconizeEvent*>(&event);
    if (iconize != nullptr && !iconize->IsIconized()) return;
    if (w.trayAvailable) {
        w.appFrame->Hide();
        return;
    }
    // No tray to come back from: a minimise is left as it is, the button minimises.
    if (iconize == nullptr) w.appFrame->Iconize(true);
}

void show_window(wxFrame* frame) {
    if (frame == nullptr || (frame->IsShown() && !frame->IsIconized())) return;
    // A frame hidden while minimised would come back minimised (GTK maps it
    // iconic again, which minimises it away once more): restore it first.
    frame->Iconize(false);
    frame->Show(true);
    frame->Raise();
}

void close_window() {
    if (wxFrame* frame = window().appFrame) frame->Close();
}

void quit_window(wxEvent&) {
    Window& w = window();
    if (w.appFrame == nullptr) return;
    // Tasks still queued would reach destroyed widgets.
    if (auto* poster = dynamic_cast<WxPoster*>(w.ctx.poster)) poster->close();
    w.tray.reset();
    wxFrame* frame = w.appFrame;
    w.appFrame = nullptr;
    frame->Destroy();
}

}  // namespace corvane::ui
