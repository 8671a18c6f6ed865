#include "protocol/msg_be.h"

#include "protocol/encoding.h"

namespace corvane {

// A command carries the key itself; a received status keeps no payload.
WrenMsgBe::WrenMsgBe(bool send, std::optional<std::string> k)
    : WrenMessage(send, HEADER, send ? k : std::nullopt), key(std::move(k)) {}

// Exactly five bytes: the key status "00" or "01" at positions 3-4, as text.
MessagePtr WrenMsgBe::create_valid_msg(const Bytes& line) {
    if (line.size() != 5) return nullptr;
    return std::make_shared<WrenMsgBe>(false, encoding::readUtf8Strict(line, 3, 5, "WrenMsgBe key"));
}

}  // namespace corvane
