#include "protocol/msg_am.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgAm::WrenMsgAm(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), mode(value) {}

// Five bytes or more: the value at positions 3-4, later bytes ignored.
MessagePtr WrenMsgAm::create_valid_msg(const Bytes& line) {
    if (line.size() < 5) return nullptr;
    return std::make_shared<WrenMsgAm>(false, encoding::readHex(line, 3, 2, "WrenMsgAm mode"));
}

}  // namespace corvane
