/*
 * Frames the address query without a payload, and reads a received address line.
 */
#include "protocol/msg_ad.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgAd::WrenMsgAd(bool send, std::optional<Bytes> a, std::optional<Bytes> payload)
    : WrenMessage(send, HEADER, send ? std::nullopt : std::move(payload)), addr(std::move(a)) {}

// Exactly fifteen bytes: the twelve address bytes, raw.
MessagePtr WrenMsgAd::create_valid_msg(const Bytes& line) {
    if (line.size() != 15) return nullptr;
    // The same twelve bytes go in twice, as the address and as the payload that rebuilds the
    // frame.
    return std::make_shared<WrenMsgAd>(false, encoding::readRaw(line, 3, 15),
                                       encoding::readRaw(line, 3, encoding::toEnd));
}

}  // namespace corvane
