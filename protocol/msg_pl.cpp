#include "protocol/msg_pl.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgPl::WrenMsgPl(bool send, std::optional<int> i, std::optional<Bytes> a, std::optional<Bytes> n,
                     std::optional<Bytes> payload)
    : WrenMessage(send, HEADER, send ? std::nullopt : std::move(payload)),
      index(i),
      addr(std::move(a)),
      name(std::move(n)) {}

// Twenty bytes or more: index, then the address and the name as raw bytes.
MessagePtr WrenMsgPl::create_valid_msg(const Bytes& line) {
    if (line.size() < 20) return nullptr;
    const int i = encoding::readHex(line, 3, 2, "WrenMsgPl index");
    return std::make_shared<WrenMsgPl>(false, i, encoding::readRaw(line, 6, 18),
                                       encoding::readRaw(line, 19, encoding::toEnd),
                                       encoding::readRaw(line, 3, encoding::toEnd));
}

}  // namespace corvane
