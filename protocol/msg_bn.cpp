#include "protocol/msg_bn.h"

#include "protocol/encoding.h"

namespace corvane {

// Only a command carries the name in its payload.
WrenMsgBn::WrenMsgBn(bool send, std::optional<std::string> n)
    : WrenMessage(send, HEADER, send ? n : std::nullopt), name(std::move(n)) {}

// Four bytes or more: the name from position 3 to the end, strict UTF-8.
MessagePtr WrenMsgBn::create_valid_msg(const Bytes& line) {
    if (line.size() < 4) return nullptr;
    return std::make_shared<WrenMsgBn>(false, encoding::readUtf8Strict(line, 3, encoding::toEnd, "WrenMsgBn name"));
}

}  // namespace corvane
