#include "protocol/msg_bm.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgBm::WrenMsgBm(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), mode(value) {}

// Exactly five bytes: the value at positions 3-4.
MessagePtr WrenMsgBm::create_valid_msg(const Bytes& line) {
    if (line.size() != 5) return nullptr;
    return std::make_shared<WrenMsgBm>(false, encoding::readHex(line, 3, 2, "WrenMsgBm mode"));
}

}  // namespace corvane
