#include "protocol/msg_la.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgLa::WrenMsgLa(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), state(value) {}

// Exactly five bytes: the value at positions 3-4.
MessagePtr WrenMsgLa::create_valid_msg(const Bytes& line) {
    if (line.size() != 5) return nullptr;
    return std::make_shared<WrenMsgLa>(false, encoding::readHex(line, 3, 2, "WrenMsgLa state"));
}

}  // namespace corvane
