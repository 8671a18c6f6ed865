/*
 * Applies the rules one after another and reports the first that fails, so the byte scan for
 * control characters runs only on well-formed UTF-8.
 */
#include "protocol/broadcast_text.h"

#include "protocol/encoding.h"

namespace corvane {

BroadcastTextFault broadcastTextFault(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.empty()) return BroadcastTextFault::Empty;
    if (!encoding::isValidUtf8(utf8)) return BroadcastTextFault::NotUtf8;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) return BroadcastTextFault::ControlCharacter;
        // U+0080-U+009F, the C1 controls, are 0xC2 0x80-0x9F in UTF-8.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return BroadcastTextFault::ControlCharacter;
    }
    // The limit counts bytes, not characters: sixteen two-byte letters make 32 bytes and exceed a
    // limit of 30.
    if (utf8.size() > maxBytes) return BroadcastTextFault::TooLong;
    return BroadcastTextFault::None;
}

}  // namespace corvane
