#pragma once
// The LE broadcast group (three switches, name and key entries) and the group
// of most recently used devices.
#include <cstddef>
#include <string>

#include <wx/sizer.h>

class wxCommandEvent;
class wxEvent;

namespace corvane::ui {

constexpr std::size_t BROADCAST_NAME_MAX_BYTES = 30;
constexpr std::size_t BROADCAST_KEY_MAX_BYTES = 16;

// Builds `broadcastAndPairedDevicePanel` into `appPanel`; placing it is the caller's.
void buildBroadcastAndDevices();

// A name or key the dongle can take: 1 to maxBytes bytes of UTF-8, without
// control characters: neither C0 nor DEL (a CR or LF would end the command
// line early), nor the C1 controls U+0080-U+009F (NEL among them, a line end
// to Unicode text handling). No keyboard types any of them.
bool validBroadcastText(const std::string& utf8, std::size_t maxBytes);

// Enter or focus loss in the name entry: trace the text and send it when valid.
void broadcast_name_entry(wxEvent& event);
// Enter or focus loss in the key entry: send the key when valid; never traced.
void broadcast_key_entry(wxEvent& event);

void button_new_pairing(wxCommandEvent& event);
void button_clear_all(wxCommandEvent& event);

}  // namespace corvane::ui
