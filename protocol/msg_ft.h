#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Feature bits: 1 LED, 2 aptX Lossless, 4 GATT client.
class WrenMsgFt : public WrenMessage {
public:
    static constexpr const char* HEADER = "FT";
    WrenMsgFt(bool isSend, std::optional<int> feature = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> feature;
};

}  // namespace corvane
