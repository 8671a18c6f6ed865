#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Recently used device entry, or end of list (no btAddress).
class WrenMsgFn : public WrenMessage {
public:
    static constexpr const char* HEADER = "FN";
    WrenMsgFn(bool isSend, std::optional<int> index = std::nullopt, std::optional<std::string> btAddress = std::nullopt, std::optional<std::string> name = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> index;
    const std::optional<std::string> btAddress;
    const std::optional<std::string> name;
};

}  // namespace corvane
