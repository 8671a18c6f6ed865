#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Audio mode: 0 high quality, 1 gaming, 2 broadcast.
class WrenMsgAm : public WrenMessage {
public:
    static constexpr const char* HEADER = "AM";
    WrenMsgAm(bool isSend, std::optional<int> mode = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> mode;
};

}  // namespace corvane
