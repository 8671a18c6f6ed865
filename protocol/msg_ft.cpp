#include "protocol/msg_ft.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgFt::WrenMsgFt(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), feature(value) {}

// Five bytes or more: the value at positions 3-4, later bytes ignored.
MessagePtr WrenMsgFt::create_valid_msg(const Bytes& line) {
    if (line.size() < 5) return nullptr;
    return std::make_shared<WrenMsgFt>(false, encoding::readHex(line, 3, 2, "WrenMsgFt feature"));
}

}  // namespace corvane
