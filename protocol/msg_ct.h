#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// CT command, plain or with a device index. Always a command.
class WrenMsgCt : public WrenMessage {
public:
    static constexpr const char* HEADER = "CT";
    explicit WrenMsgCt(std::optional<int> index = std::nullopt);
};

}  // namespace corvane
