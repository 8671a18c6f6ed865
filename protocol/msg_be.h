#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Broadcast key (command) or key status "00"/"01" (received). Not routed by the parser.
class WrenMsgBe : public WrenMessage {
public:
    static constexpr const char* HEADER = "BE";
    WrenMsgBe(bool isSend, std::optional<std::string> key = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<std::string> key;
};

}  // namespace corvane
