#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Connect or disconnect the device at `index`. Always a command.
class WrenMsgTc : public WrenMessage {
public:
    static constexpr const char* HEADER = "TC";
    explicit WrenMsgTc(std::optional<int> index = std::nullopt);
};

}  // namespace corvane
