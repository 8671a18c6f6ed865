#include "ui/wren_sm_delegate.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "base/diag.h"
#include "firmware/dongle_identity.h"
#include "ui/accessible.h"
#include "ui/audio_mode_group.h"
#include "ui/firmware_check.h"
#include "ui/switches.h"
#include "ui/text_tables.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

// The state the window is in while no dongle is connected, as posted by the
// detection handler.
constexpr int NO_DONGLE_VIEW = 1;

// Posted work may still arrive after the window was closed.
bool windowOpen() { return window().appFrame != nullptr; }

// What the status bar says while no dongle is connected: why a dongle that is
// plugged in cannot be used, with what to do about it, or else to plug one in.
wxString noDongleText(const std::optional<OpenFailure>& failure) {
    if (!failure) return _("Please insert your Brisco dongle");
    switch (failure->kind) {
        case OpenFailure::Kind::PermissionDenied:
            if (!failure->group.empty()) {
                return wxString::Format(_("No access to the dongle's port: install the Corvane package and replug "
                                          "the dongle, or join group %s and log in again"),
                                        fromUtf8(failure->group));
            }
            return _("No access to the dongle's port: install the Corvane package and replug the dongle, or join the "
                     "port's group and log in again");
        case OpenFailure::Kind::InUse:
            if (failure->holder && !failure->holder->program.empty()) {
                return wxString::Format(_("The dongle's port is in use by %s (pid %ld); Corvane connects once that "
                                          "program lets it go"),
                                        fromUtf8(failure->holder->program), failure->holder->pid);
            }
            return _("The dongle's port is in use by another program; Corvane connects once that program lets it go");
        case OpenFailure::Kind::Other:
            break;
    }
    return _("The dongle's port cannot be opened; plug the dongle in again");
}

}  // namespace

void enable_settings_widgets(bool enable) {
    Window& w = window();
    if (w.dfuUndergoing) return;
    if (enable) {
        setEnabled(w.audioModeSb, !w.a2dpSink);
        setEnabled(w.broadcastAndPairedDevicePanel, true);
        setEnabled(w.settingsPanel, true);
        w.thirdPartyLink->Refresh();
        w.supportLink->Refresh();
    } else {
        setEnabled(w.audioModeSb, false);
        setEnabled(w.broadcastAndPairedDevicePanel, false);
        setEnabled(w.settingsPanel, false);
    }
    if (w.ctx.platform == Platform::Windows && w.dfuButton != nullptr) setEnabled(w.dfuButton, enable);
}

void WrenSmDelegate::deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) {
    const std::shared_ptr<const WindowContext> ctx = windowContext();
    if (!ctx || ctx->poster == nullptr) return;
    PostFacility& poster = *ctx->poster;
    if (!flag) {
        // Comes once a second while no dongle is present. Posted only when
        // something was posted since the last time: what this shows is
        // changed by posted tasks alone, so a window waiting for a dongle is
        // not woken at all. When it runs, only what differs is changed, so
        // that it does no layout or redraw either.
        poster.postUnlessRepeated(NO_DONGLE_VIEW, [] {
            if (!windowOpen()) return;
            Window& w = window();
            update_status_bar(noDongleText(w.openFailure));  // the same text is not drawn again
            if (!w.pairedDeviceListbox->IsEmpty()) w.pairedDeviceListbox->Clear();
            if (w.dfuInfo->IsShown()) {
                w.dfuInfo->GetContainingSizer()->Show(w.dfuInfo, false);
                relayout(w.versionPanel);
            }
            enable_settings_widgets(false);  // a disabled widget is not disabled again
        });
        return;
    }
    poster.post([port = port.value_or(std::string())] {
        if (windowOpen()) update_status_bar(_("Use Brisco dongle on ") + " " + fromUtf8(port));
    });
    // The fetch holds up the bring-up until it ends; the state machine waits for us.
    DongleIdentity identity = identityFromVersion(version.value_or(std::string()));
    std::string latest = ctx->https != nullptr ? fetchLatestVersion(*ctx->https, ctx->siteUrl, identity.a2dpSink)
                                               : std::string("Unable");
    poster.post([identity = std::move(identity), latest = std::move(latest)] {
        if (windowOpen()) firmware_check_step(identity, latest);
    });
    poster.post([] {
        if (windowOpen()) enable_settings_widgets(true);
    });
}

void WrenSmDelegate::audioModeInd(int mode) {
    if (!windowOpen()) return;
    Window& w = window();
    if (w.a2dpSink) {
        setEnabled(w.pairedDevicesSb, true);
        return;
    }
    // Selecting from the program raises no selection event, so nothing is sent back.
    switch (mode) {
        case 0: w.audioModeHighQualityRadioButton->SetValue(true); break;
        case 1: w.audioModeGamingRadioButton->SetValue(true); break;
        case 2: w.audioModeBroadcastRadioButton->SetValue(true); break;
        default: break;
    }
    audio_mode_sel_set(mode);
    setEnabled(w.pairedDevicesSb, mode != 2);
}

void WrenSmDelegate::sourceStateInd(int state) {
    if (!windowOpen()) return;
    if (state < 0 || state >= static_cast<int>(sourceStateStr().size())) return;
    window().dongleStateText->SetLabel(sourceStateStr()[state]);
    relayout_audio_mode_group();
}

void WrenSmDelegate::leAudioStateInd(int state) {
    if (!windowOpen()) return;
    if (state < 0 || state >= static_cast<int>(leaStateStr().size())) return;
    window().leaStateText->SetLabel(leaStateStr()[state]);
    relayout_audio_mode_group();
}

void WrenSmDelegate::broadcastModeInd(int state) {
    if (!windowOpen()) return;
    switch_display_update(SwitchKind::BroadcastHighQuality, (state & 4) != 0);
    switch_display_update(SwitchKind::PublicBroadcast, (state & 2) != 0);
    switch_display_update(SwitchKind::BroadcastEncrypt, (state & 1) != 0);
}

void WrenSmDelegate::preferLeaInd(int state) {
    if (windowOpen()) switch_display_update(SwitchKind::PreferLea, state == 1);
}

void WrenSmDelegate::broadcastNameInd(const std::string& name) {
    // ChangeValue raises no text event; the entry sends only on Enter or focus loss.
    if (windowOpen()) window().broadcastNameEntry->ChangeValue(fromUtf8(name));
}

void WrenSmDelegate::pairedDevicesUpdateInd(const std::vector<std::string>& pairedDevices) {
    if (!windowOpen()) return;
    diag::line("update paired list len " + std::to_string(pairedDevices.size()));
    wxListBox* list = window().pairedDeviceListbox;
    list->Clear();
    for (const std::string& name : pairedDevices) {
        diag::line(name);
        list->Append(fromUtf8(name));
    }
}

void WrenSmDelegate::audioCodecInUseInd(int codec, int rssi, int rate) {
    if (!windowOpen()) return;
    window().codecInUseText->SetLabel(codecText(codec, rssi, rate));
    relayout_audio_mode_group();
}

void WrenSmDelegate::ledEnabledInd(int enabled) {
    if (windowOpen()) switch_display_update(SwitchKind::Led, enabled != 0);
}

void WrenSmDelegate::aptxLosslessEnabledInd(int enabled) {
    if (windowOpen()) switch_display_update(SwitchKind::AptxLossless, enabled != 0);
}

void WrenSmDelegate::gattClientEnabledInd(int enabled) {
    if (windowOpen()) switch_display_update(SwitchKind::GattClient, enabled != 0);
}

// Shown by the loss that the link reports next, in the same pass.
void WrenSmDelegate::openFailureInd(const std::optional<OpenFailure>& failure) {
    if (windowOpen()) window().openFailure = failure;
}

}  // namespace corvane::ui
