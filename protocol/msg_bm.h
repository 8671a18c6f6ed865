#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Broadcast mode bits: 1 encrypted, 2 public (PBP), 4 high-quality music.
class WrenMsgBm : public WrenMessage {
public:
    static constexpr const char* HEADER = "BM";
    WrenMsgBm(bool isSend, std::optional<int> mode = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> mode;
};

}  // namespace corvane
