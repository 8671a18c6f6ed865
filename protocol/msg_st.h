/*
 * Declares the message for the source state; its reader returns nullptr for a line that is not
 * five bytes long.
 */
#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Source state, 0 to 11.
class WrenMsgSt : public WrenMessage {
public:
    static constexpr const char* HEADER = "ST";
    WrenMsgSt(bool isSend, std::optional<int> state = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> state;
};

}  // namespace corvane
