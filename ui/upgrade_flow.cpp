/*
 * Runs a firmware upgrade from the window. The path chosen in the file dialog goes to
 * startUpgrade(), which derives the image name for the dongle's variant and starts a worker, whose
 * reports come back through update_dfu_info(). The flag dfuUndergoing links the two ends: the
 * first progress report sets it and disables the controls, completion clears it, and a failure
 * leaves it set, so that startUpgrade() refuses from then on.
 */
#include "ui/upgrade_flow.h"

#include <filesystem>
#include <system_error>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "base/path_text.h"
#include "firmware/wren_dfu_thread.h"
#include "ui/accessible.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

bool endsInDigit(const std::string& text) { return !text.empty() && text.back() >= '0' && text.back() <= '9'; }

void enableIfPresent(wxWindow* widget, bool enable) {
    if (widget != nullptr) setEnabled(widget, enable);
}

}  // namespace

std::string firmwareImageFor(const std::string& chosenPath, const std::string& variant) {
    std::string stem = chosenPath;
    const std::size_t nameStart = stem.find_last_of("/\\");
    const std::size_t dot = stem.find_last_of('.');
    // A dot starts an extension only when it lies in the file name. In "dir.v2/fw_3" the last dot
    // precedes the slash, so nothing is cut, the final digit stays, and variant "b" gives
    // "dir.v2/fw_3b.bin".
    if (dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart)) stem.erase(dot);
    if (!stem.empty() && !endsInDigit(stem)) stem.pop_back();
    return stem + variant + ".bin";
}

bool startUpgrade(const std::string& chosenPath) {
    Window& w = window();
    if (w.ctx.dfuFactory == nullptr || w.ctx.poster == nullptr) return false;
    // One upgrade at a time: the worker of the last one must have ended. After
    // a failed one (still "under way") none starts until the next run.
    if (w.dfuUndergoing || (w.dfuThread && w.dfuThread->running())) return false;
    std::error_code error;
    // Sets the working directory of the whole process, so that a relative image path is looked up
    // in the application directory.
    std::filesystem::current_path(w.ctx.appPath, error);
    const std::string image = firmwareImageFor(chosenPath, w.variant);
    if (!std::filesystem::is_regular_file(pathFromUtf8(image), error)) return false;
    // The last worker no longer runs, as checked above; its thread is joined before the object is
    // replaced.
    if (w.dfuThread) w.dfuThread->join();
    // The worker hands both paths to the upgrade library, which takes UTF-8.
    w.dfuThread = std::make_unique<WrenDfuThread>(std::vector<std::string>{pathToUtf8(w.ctx.appPath), image},
                                                  update_dfu_info, *w.ctx.poster, *w.ctx.dfuFactory,
                                                  w.ctx.dfuTimings);
    w.dfuThread->start();
    return true;
}

void button_dfu(wxCommandEvent&) {
    Window& w = window();
    wxFileDialog dialog(w.appFrame, _("Open Firmware file"), wxEmptyString, wxEmptyString, "Bin files (*.bin)|*.bin",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = toUtf8(dialog.GetPath());
    if (path.empty()) return;
    startUpgrade(path);
}

void update_dfu_info(int state) {
    Window& w = window();
    // quit_window() clears appFrame before it destroys the frame, so a late report stops here
    // instead of touching widgets that are gone.
    if (w.appFrame == nullptr) return;
    wxSizer* sizer = w.versionPanel->GetSizer();
    if (state == WrenDfuThread::DFU_STATE_DONE) {
        enableIfPresent(w.audioModeSb, true);
        enableIfPresent(w.windowSb, true);
        enableIfPresent(w.broadcastAndPairedDevicePanel, true);
        enableIfPresent(w.settingsPanel, true);
        enableIfPresent(w.dfuButton, true);
        w.dfuInfo->SetLabel(_("Firmware") + " " + fromUtf8(w.firmwareVersion));
        w.dfuUndergoing = false;
    } else if (state > WrenDfuThread::DFU_STATE_DONE) {
        w.dfuInfo->SetLabel(_("Upgrade error"));
        // No further upgrade in this run, also after a failure that came
        // before any progress (a failed connection) and so disabled nothing.
        enableIfPresent(w.dfuButton, false);
        // The window buttons come back so that the user can still minimise or quit, while the
        // other groups stay as the progress reports left them.
        enableIfPresent(w.windowSb, true);
        w.dfuUndergoing = true;
    } else {
        sizer->Show(w.newFirmwareUrl, false);
        sizer->Show(w.dfuInfo, true);
        w.dfuInfo->SetLabel(wxString::Format("%s %d%%", _("Upgrade progress"), state));
        // Entered by the first progress report of an upgrade; later ones, say 42 after 41, change
        // just the label.
        if (!w.dfuUndergoing) {
            enableIfPresent(w.dfuButton, false);
            enableIfPresent(w.audioModeSb, false);
            enableIfPresent(w.windowSb, false);
            enableIfPresent(w.broadcastAndPairedDevicePanel, false);
            enableIfPresent(w.settingsPanel, false);
            w.dfuUndergoing = true;
        }
    }
    relayout(w.versionPanel);
}

}  // namespace corvane::ui
