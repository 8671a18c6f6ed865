#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Recently used device entry, or end of list (no btAddress).
class WrenMsgFn : public WrenMessage {
public:
    static constexpr const char* HEADER = "FN";
    // A command (the query) leaves all three fields absent whatever is passed.
    // A received entry without a name gets "No Name".
    WrenMsgFn(bool isSend, std::optional<int> index = std::nullopt,
              std::optional<std::string> btAddress = std::nullopt, std::optional<std::string> name = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> index;
    const std::optional<std::string> btAddress;
    const std::optional<std::string> name;
};

}  // namespace corvane
