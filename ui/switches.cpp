/*
 * Drives the on/off switches from one table that maps each SwitchKind to its state variable, check
 * box, button and handler in the shared Window. A click on either control runs the handler, which
 * negates the stored state and calls the matching setter; the setter updates the display and then
 * calls the state machine if there is one. The stored state decides, and the controls only mirror
 * it. createSwitch must have run for a kind before switch_display_update or a setter is used on
 * it, because both reach through the control pointers it stores.
 */
#include "ui/switches.h"

#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/intl.h>

#include "statemachine/wren_state_machine.h"
#include "ui/accessible.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

// One row per switch. The first three fields are pointers to members, not to objects, so the
// static table holds no control and each use looks up the current one with `w.*s.button`.
struct SwitchInfo {
    // Empty until the first switch_display_update; switchState reads that as off.
    std::optional<bool> Window::*state;
    wxCheckBox* Window::*checkBox;
    wxBitmapButton* Window::*button;
    const char* checkBoxName;
    const char* buttonName;
    // A function rather than a string, so that the translation is looked up at each call and not
    // fixed when the table is first built.
    wxString (*tooltipLabel)();
    void (*toggle)(wxCommandEvent&);
};

// Rows are found by position alone, so they must stay in the order of the SwitchKind enumerators:
// Led has the value 4 and takes the fifth row. A new kind needs its row at the same place, as the
// index is not range checked.
const SwitchInfo& info(SwitchKind kind) {
    static const SwitchInfo infos[] = {
        {&Window::preferLeaEnable, &Window::preferLeaCheckBox, &Window::preferLeButton, "preferLeaCheckBox",
         "preferLeButton", [] { return _("Prefer using LE audio for dual-mode devices"); },
         prefer_lea_enable_switch},
        {&Window::publicBroadcastEnable, &Window::publicBroadcastCheckBox, &Window::publicBroadcastButton,
         "publicBroadcastCheckBox", "publicBroadcastButton", [] { return _("Public broadcast"); },
         public_broadcast_enable_switch},
        {&Window::broadcastHighQualityEnable, &Window::broadcastHighQualityCheckBox,
         &Window::broadcastHighQualityButton, "broadcastHighQualityCheckBox", "broadcastHighQualityButton",
         [] { return _("Broadcast high-quality music, otherwise, voice"); }, broadcast_high_quality_enable_switch},
        {&Window::broadcastEncryptEnable, &Window::broadcastEncryptCheckBox, &Window::broadcastEncryptButton,
         "broadcastEncryptCheckBox", "broadcastEncryptButton",
         [] { return _("Encrypt broadcast; please set a key first"); }, broadcast_encrypt_enable_switch},
        {&Window::ledEnable, &Window::ledCheckBox, &Window::ledEnableButton, "ledCheckBox", "ledEnableButton",
         [] { return _("LED"); }, led_enable_switch},
        {&Window::aptxLosslessEnable, &Window::aptxLosslessCheckBox, &Window::aptxLosslessEnableButton,
         "aptxLosslessCheckBox", "aptxLosslessEnableButton", [] { return _("aptX Lossless"); },
         aptxLossless_enable_switch},
        {&Window::gattClientWithBroadcastEnable, &Window::gattClientWithBroadcastCheckBox,
         &Window::gattClientWithBroadcastEnableButton, "gattClientWithBroadcastCheckBox",
         "gattClientWithBroadcastEnableButton", [] { return wxString("GATT ") + _("Client"); },
         gatt_client_enable_switch},
    };
    return infos[static_cast<int>(kind)];
}

// Shows the value, then hands it to the state machine when one is attached.
template <typename Op>
void setSwitch(SwitchKind kind, bool on, Op op) {
    // The state is stored before `op` runs, so switchState already gives the new value during the
    // call. With no state machine the switch still changes on screen.
    switch_display_update(kind, on);
    if (WrenStateMachine* sm = window().sm) op(*sm, on);
}

// Works from the stored state, not the check box: a clicked check box has already flipped itself
// when its event arrives, while a click on the button leaves it alone. Negating the stored value
// gives the same result for both.
void toggle(SwitchKind kind, void (*setter)(bool)) { setter(!switchState(kind)); }

// What a screen reader is told of the button: the state in the words of the
// check box, which are also the button's name (the tooltip's label shortens
// some of them, and the LED's first tooltip has its own state word).
void describeButton(SwitchKind kind, bool on) {
    const SwitchInfo& s = info(kind);
    Window& w = window();
    // Takes the words from the check box's label, so the Window must already hold both controls.
    setAccessibleDescription(w.*s.button, _("Toggle switch for") + " " + (w.*s.checkBox)->GetLabel() + " " +
                                              (on ? _("On") : _("Off")));
}

}  // namespace

// The window's `off` image must be loaded before this runs. The state variable is not touched
// here.
void createSwitch(SwitchKind kind, wxWindow* parent, const wxString& label) {
    const SwitchInfo& s = info(kind);
    Window& w = window();
    auto* checkBox = new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, s.checkBoxName);
    auto* button = new wxBitmapButton(parent, wxID_ANY, w.off, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                      wxDefaultValidator, s.buttonName);
    // The LED switch starts with its own catalogue entry for the state word.
    const wxString offWord = kind == SwitchKind::Led ? _(" Off") : _("Off");
    // Lasts until the first switch_display_update, which replaces it with the text from
    // switchTooltip.
    button->SetToolTip(_("Toggle switch for") + " " + s.tooltipLabel() + " " + offWord);
    // The button shows only a picture: a screen reader names it by its setting.
    setAccessibleName(button, label);
    // The check box does what the button does, and a screen reader tells its
    // state as it changes; the button says nothing when pressed. The keyboard
    // goes to the check box alone, the pointer still to either.
    button->DisableFocusFromKeyboard();
    checkBox->Bind(wxEVT_CHECKBOX, s.toggle);
    button->Bind(wxEVT_BUTTON, s.toggle);
    // Stored before describeButton, which finds both controls through the Window.
    w.*s.checkBox = checkBox;
    w.*s.button = button;
    describeButton(kind, false);
}

// Safe to repeat with the same value, since it overwrites everything and compares nothing.
void switch_display_update(SwitchKind kind, bool on) {
    const SwitchInfo& s = info(kind);
    Window& w = window();
    // SetValue on a wxCheckBox raises no wxEVT_CHECKBOX, so showing a value cannot start the
    // toggle handler again.
    w.*s.state = on;
    (w.*s.checkBox)->SetValue(on);
    (w.*s.button)->SetBitmapLabel(on ? w.on : w.off);
    (w.*s.button)->SetToolTip(switchTooltip(kind, on));
    describeButton(kind, on);
}

// Reads no control, so it also works before createSwitch.
bool switchState(SwitchKind kind) { return (window().*info(kind).state).value_or(false); }

wxString switchTooltip(SwitchKind kind, bool on) {
    return _("Toggle switch for") + " " + info(kind).tooltipLabel() + " " + (on ? _("On") : _("Off"));
}

// This setter and those below do not compare with the old value: setting what is already shown
// still sends it to the state machine.
void prefer_lea_enable_switch_set(bool on) {
    setSwitch(SwitchKind::PreferLea, on, [](WrenStateMachine& sm, bool v) { sm.setPreferLea(v); });
}
void public_broadcast_enable_switch_set(bool on) {
    setSwitch(SwitchKind::PublicBroadcast, on, [](WrenStateMachine& sm, bool v) { sm.setPublicBroadcast(v); });
}
void broadcast_high_quality_switch_set(bool on) {
    setSwitch(SwitchKind::BroadcastHighQuality, on,
              [](WrenStateMachine& sm, bool v) { sm.setBroadcastHighQuality(v); });
}
void broadcast_encrypt_switch_set(bool on) {
    setSwitch(SwitchKind::BroadcastEncrypt, on, [](WrenStateMachine& sm, bool v) { sm.setBroadcastEncrypt(v); });
}
// The state machine call gets 1 or 0 here and in the two setters below, where the four above pass
// the bool itself.
void led_enable_switch_set(bool on) {
    setSwitch(SwitchKind::Led, on, [](WrenStateMachine& sm, bool v) { sm.enableLed(v ? 1 : 0); });
}
void aptxLossless_enable_switch_set(bool on) {
    setSwitch(SwitchKind::AptxLossless, on, [](WrenStateMachine& sm, bool v) { sm.enableAptxLossless(v ? 1 : 0); });
}
void gatt_client_enable_switch_set(bool on) {
    setSwitch(SwitchKind::GattClient, on, [](WrenStateMachine& sm, bool v) { sm.enableGattClient(v ? 1 : 0); });
}

// The handlers ignore the event, because the new value comes from the stored state. Their
// signature must match SwitchInfo::toggle, through which createSwitch binds them.
void prefer_lea_enable_switch(wxCommandEvent&) { toggle(SwitchKind::PreferLea, prefer_lea_enable_switch_set); }
void public_broadcast_enable_switch(wxCommandEvent&) {
    toggle(SwitchKind::PublicBroadcast, public_broadcast_enable_switch_set);
}
void broadcast_high_quality_enable_switch(wxCommandEvent&) {
    toggle(SwitchKind::BroadcastHighQuality, broadcast_high_quality_switch_set);
}
void broadcast_encrypt_enable_switch(wxCommandEvent&) {
    toggle(SwitchKind::BroadcastEncrypt, broadcast_encrypt_switch_set);
}
// On a first click the state is empty and counts as false, so led_enable_switch_set(true) runs and
// ends in enableLed(1); the next click ends in enableLed(0).
void led_enable_switch(wxCommandEvent&) { toggle(SwitchKind::Led, led_enable_switch_set); }
void aptxLossless_enable_switch(wxCommandEvent&) { toggle(SwitchKind::AptxLossless, aptxLossless_enable_switch_set); }
void gatt_client_enable_switch(wxCommandEvent&) { toggle(SwitchKind::GattClient, gatt_client_enable_switch_set); }

}  // namespace corvane::ui
