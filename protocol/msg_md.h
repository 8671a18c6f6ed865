#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Discoverable: 0 off, 1 on. Not routed by the parser.
class WrenMsgMd : public WrenMessage {
public:
    static constexpr const char* HEADER = "MD";
    WrenMsgMd(bool isSend, std::optional<int> mode = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> mode;
};

}  // namespace corvane
