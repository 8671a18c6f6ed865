#include "protocol/msg_vr.h"

#include "protocol/encoding.h"

namespace corvane {

// The query carries nothing; a received version keeps its text as payload.
WrenMsgVr::WrenMsgVr(bool send, std::optional<std::string> version)
    : WrenMessage(send, HEADER, send ? std::nullopt : version), verStr(std::move(version)) {}

// Four bytes or more: the version text from position 3 to the end, strict UTF-8.
MessagePtr WrenMsgVr::create_valid_msg(const Bytes& line) {
    if (line.size() < 4) return nullptr;
    return std::make_shared<WrenMsgVr>(false, encoding::readUtf8Strict(line, 3, encoding::toEnd, "WrenMsgVr verStr"));
}

}  // namespace corvane
