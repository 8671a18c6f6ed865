#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// LE Audio preference: 0 prefer A2DP, 1 prefer LE Audio.
class WrenMsgLf : public WrenMessage {
public:
    static constexpr const char* HEADER = "LF";
    WrenMsgLf(bool isSend, std::optional<int> mode = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> mode;
};

}  // namespace corvane
