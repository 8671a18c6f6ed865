#include "protocol/msg_st.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgSt::WrenMsgSt(bool send, std::optional<int> value)
    : WrenMessage(send, HEADER, encoding::hex2(value)), state(value) {}

// Exactly five bytes: the value at positions 3-4.
MessagePtr WrenMsgSt::create_valid_msg(const Bytes& line) {
    if (line.size() != 5) return nullptr;
    return std::make_shared<WrenMsgSt>(false, encoding::readHex(line, 3, 2, "WrenMsgSt state"));
}

}  // namespace corvane
