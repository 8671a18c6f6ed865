#pragma once
// The seven on/off switches: a check box, a borderless button showing the
// on or off image, and a state variable of the window.
#include <wx/string.h>

class wxCommandEvent;
class wxWindow;

namespace corvane::ui {

enum class SwitchKind { PreferLea, PublicBroadcast, BroadcastHighQuality, BroadcastEncrypt, Led, AptxLossless, GattClient };

// Creates the switch's check box with `label` and its button, both children
// of `parent`, unchecked and showing the off image, with the initial tooltip,
// and binds both to the switch's toggle handler. Placing them is the caller's.
void createSwitch(SwitchKind kind, wxWindow* parent, const wxString& label);

// Shows `on` in the switch's state variable, check box, button image and
// button tooltip. Raises no event and sends nothing.
void switch_display_update(SwitchKind kind, bool on);

// The current state; a switch never updated counts as off.
bool switchState(SwitchKind kind);

// The button's tooltip for a state: "Toggle switch for <label> On|Off".
wxString switchTooltip(SwitchKind kind, bool on);

// Setters: show the new value, then pass it to the state machine.
void prefer_lea_enable_switch_set(bool on);
void public_broadcast_enable_switch_set(bool on);
void broadcast_high_quality_switch_set(bool on);
void broadcast_encrypt_switch_set(bool on);
void led_enable_switch_set(bool on);
void aptxLossless_enable_switch_set(bool on);
void gatt_client_enable_switch_set(bool on);

// Toggle handlers, for a click on the check box or on the button: call the
// setter with the opposite of the current state.
void prefer_lea_enable_switch(wxCommandEvent& event);
void public_broadcast_enable_switch(wxCommandEvent& event);
void broadcast_high_quality_enable_switch(wxCommandEvent& event);
void broadcast_encrypt_enable_switch(wxCommandEvent& event);
void led_enable_switch(wxCommandEvent& event);
void aptxLossless_enable_switch(wxCommandEvent& event);
void gatt_client_enable_switch(wxCommandEvent& event);

}  // namespace corvane::ui
