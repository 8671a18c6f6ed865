#pragma once
// The rule for a broadcast name or key, the two texts the user gives the
// dongle (BN and BE payloads).
#include <cstddef>
#include <string_view>

namespace corvane {

constexpr std::size_t BROADCAST_NAME_MAX_BYTES = 30;
constexpr std::size_t BROADCAST_KEY_MAX_BYTES = 16;

enum class BroadcastTextFault {
    None,
    Empty,
    NotUtf8,
    ControlCharacter,
    TooLong,
};

// What keeps `utf8` from being a name or key the dongle can take, checked in
// this order: 1 to maxBytes bytes of well-formed UTF-8, without control
// characters: neither C0 nor DEL (a CR or LF would end the command line
// early), nor the C1 controls U+0080-U+009F (NEL among them, a line end to
// Unicode text handling). No keyboard types any of them.
BroadcastTextFault broadcastTextFault(std::string_view utf8, std::size_t maxBytes);

inline bool validBroadcastText(std::string_view utf8, std::size_t maxBytes) {
    return broadcastTextFault(utf8, maxBytes) == BroadcastTextFault::None;
}

}  // namespace corvane
