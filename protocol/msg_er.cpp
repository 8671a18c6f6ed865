#include "protocol/msg_er.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgEr::WrenMsgEr(bool send, int e) : WrenMessage(send, HEADER, encoding::dec2(e)), error(e) {}

// Exactly five bytes: the error as two decimal digits at positions 3-4.
MessagePtr WrenMsgEr::create_valid_msg(const Bytes& line) {
    if (line.size() != 5) return nullptr;
    return std::make_shared<WrenMsgEr>(false, encoding::readDec(line, 3, 2, "WrenMsgEr error"));
}

}  // namespace corvane
