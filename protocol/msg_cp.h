#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Clear all devices, or the device at `index`. Always a command.
class WrenMsgCp : public WrenMessage {
public:
    static constexpr const char* HEADER = "CP";
    explicit WrenMsgCp(std::optional<int> index = std::nullopt);
};

}  // namespace corvane
