/*
 * Declares one type for the query, the set command and the received name; a command without a name
 * asks.
 */
#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Broadcast name, UTF-8.
class WrenMsgBn : public WrenMessage {
public:
    static constexpr const char* HEADER = "BN";
    WrenMsgBn(bool isSend, std::optional<std::string> name = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<std::string> name;
};

}  // namespace corvane
