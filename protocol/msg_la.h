/*
 * Declares the message for the LE Audio state, which is optional because only a received line is
 * sure to have one.
 */
#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// LE Audio state, 0 to 6.
class WrenMsgLa : public WrenMessage {
public:
    static constexpr const char* HEADER = "LA";
    WrenMsgLa(bool isSend, std::optional<int> state = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> state;
};

}  // namespace corvane
