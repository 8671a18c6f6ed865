/*
 * Carries out remote commands on the window's widgets and state machine. carry() first registers
 * the callback with the state machine, then carryInWindow() picks the operation by kind and passes
 * named settings on to carrySetting(). An operation goes ahead only if its control exists, is
 * enabled and is shown. A returned text is the reason why the command was not carried out; an
 * empty result means that it was passed on, and its outcome is left to the callback.
 */
#include "ui/window_commands.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>

#include "protocol/broadcast_text.h"
#include "statemachine/wren_state_machine.h"
#include "ui/audio_mode_group.h"
#include "ui/broadcast_devices.h"
#include "ui/switches.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

// Whether the user could use `control` now.
bool offered(const wxWindow* control) { return control != nullptr && control->IsEnabled() && control->IsShown(); }

std::string notOffered(const std::string& what) {
    return "Corvane's window does not offer " + what +
           " now (a firmware upgrade runs, or it does not apply to the dongle's current audio mode)";
}

struct SwitchCommand {
    const char* name;
    // A pointer to member, so the constant table can exist before the widgets do; the check box is
    // read from the Window when a command comes.
    wxCheckBox* Window::*checkBox;
    void (*set)(bool);
};

const SwitchCommand SWITCHES[] = {
    {"prefer-le-audio", &Window::preferLeaCheckBox, prefer_lea_enable_switch_set},
    {"broadcast-public", &Window::publicBroadcastCheckBox, public_broadcast_enable_switch_set},
    {"broadcast-music", &Window::broadcastHighQualityCheckBox, broadcast_high_quality_switch_set},
    {"broadcast-encrypt", &Window::broadcastEncryptCheckBox, broadcast_encrypt_switch_set},
    {"led", &Window::ledCheckBox, led_enable_switch_set},
    {"aptx-lossless", &Window::aptxLosslessCheckBox, aptxLossless_enable_switch_set},
    {"gatt-client", &Window::gattClientWithBroadcastCheckBox, gatt_client_enable_switch_set},
};

std::optional<std::string> carrySetting(Window& w, const RemoteCommand& command) {
    const std::string& name = command.setting;
    if (name == "audio-mode") {
        wxRadioButton* buttons[] = {w.audioModeHighQualityRadioButton, w.audioModeGamingRadioButton,
                                    w.audioModeBroadcastRadioButton};
        // Must precede the array access: 0, 1 and 2 pick a button in the order listed above, while
        // 3 or -1 would read outside the array.
        if (command.number < 0 || command.number > 2) return "no such audio mode";
        if (!offered(buttons[command.number])) return notOffered("this audio mode");
        choose_audio_mode(command.number);
        return std::nullopt;
    }
    for (const auto& s : SWITCHES) {
        if (name != s.name) continue;
        if (!offered(w.*(s.checkBox))) return notOffered("the " + name + " switch");
        // Any number other than 0 switches on, so 1 and -1 do the same.
        s.set(command.number != 0);
        return std::nullopt;
    }
    if (name == "broadcast-name") {
        if (!offered(w.broadcastNameEntry)) return notOffered("the broadcast name");
        // Tested before the entry is touched, so a refused name leaves the shown one as it was.
        if (!validBroadcastText(command.text, BROADCAST_NAME_MAX_BYTES)) return "not a valid broadcast name";
        // ChangeValue() raises no text event, unlike SetValue(), so the name is sent by the
        // explicit call below and not through the entry's text handling.
        w.broadcastNameEntry->ChangeValue(fromUtf8(command.text));
        send_broadcast_name(command.text);
        return std::nullopt;
    }
    if (name == "broadcast-key") {
        // Sent as the key entry sends it, but never put into the entry, where anyone could read it.
        if (!offered(w.broadcastKeyEntry)) return notOffered("the broadcast key");
        if (!validBroadcastText(command.text, BROADCAST_KEY_MAX_BYTES)) return "not a valid broadcast key";
        w.sm->setBroadcastKey(command.text);
        return std::nullopt;
    }
    return "no such setting";
}

}  // namespace

std::optional<std::string> WindowCommands::carry(const RemoteCommand& command, CommandDone done) {
    Window& w = window();
    if (w.appFrame == nullptr || w.sm == nullptr) return std::string("Corvane's window is not ready yet; retry");
    // The setter that the window's operation calls takes `done`: the outcome of this very command.
    w.sm->answerNextCommandTo(std::move(done));
    std::optional<std::string> why = carryInWindow(w, command);
    // nextCommandTaken() stands first so that it is also called after a refusal. A reason already
    // found is kept; the text here covers an operation that ran without the callback being taken.
    if (!w.sm->nextCommandTaken() && !why) why = "Corvane's window sent nothing for this command";
    return why;
}

std::optional<std::string> WindowCommands::carryInWindow(Window& w, const RemoteCommand& command) {
    switch (command.kind) {
        case RemoteCommand::Kind::Setting: return carrySetting(w, command);
        case RemoteCommand::Kind::Toggle:
        case RemoteCommand::Kind::Forget:
            // As the list's context menu: only while the list is in use and the dongle has told its state.
            if (!offered(w.pairedDeviceListbox) || !w.sm->sourceState()) return notOffered("the device list");
            // With three devices, 0 to 2 pass and 3 is refused; an empty list refuses every index.
            if (command.index < 0 || command.index >= static_cast<int>(w.pairedDeviceListbox->GetCount())) {
                return std::string("the device list has no device at that position");
            }
            if (command.kind == RemoteCommand::Kind::Toggle) {
                // The list position is passed on unchanged, so the list box must hold the devices
                // in the state machine's order.
                w.sm->toggleConnection(command.index);
            } else {
                w.sm->clearIndexedDevice(command.index);
            }
            return std::nullopt;
        case RemoteCommand::Kind::ForgetAll:
            if (!offered(w.clearAllButton)) return notOffered("clearing the device list");
            w.sm->clearAllPairedDevices();
            return std::nullopt;
        case RemoteCommand::Kind::Pair:
            if (!offered(w.newPairingButton)) return notOffered("adding a device");
            w.sm->setNewPairing();
            return std::nullopt;
    }
    // Reached only by a kind without a case above, since every case returns.
    return std::string("unknown command");
}

}  // namespace corvane::ui
