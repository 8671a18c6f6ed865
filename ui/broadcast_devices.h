#pragma once
// The LE broadcast group (three switches, name and key entries) and the group
// of most recently used devices.
#include <cstddef>
#include <string>

#include <wx/sizer.h>

class wxCommandEvent;
class wxEvent;

namespace corvane::ui {

// Builds `broadcastAndPairedDevicePanel` into `appPanel`; placing it is the caller's.
void buildBroadcastAndDevices();

// Enter or focus loss in the name entry: trace the text and send it when valid.
void broadcast_name_entry(wxEvent& event);
// Traces `name` and sends it when valid, as the name entry does.
void send_broadcast_name(const std::string& name);
// Enter or focus loss in the key entry: send the key when valid; never traced.
void broadcast_key_entry(wxEvent& event);

void button_new_pairing(wxCommandEvent& event);
void button_clear_all(wxCommandEvent& event);

}  // namespace corvane::ui
