#include "protocol/msg_md.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgMd::WrenMsgMd(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), mode(value) {}

// Five bytes or more: the value at positions 3-4, later bytes ignored.
MessagePtr WrenMsgMd::create_valid_msg(const Bytes& line) {
    if (line.size() < 5) return nullptr;
    return std::make_shared<WrenMsgMd>(false, encoding::readHex(line, 3, 2, "WrenMsgMd mode"));
}

}  // namespace corvane
