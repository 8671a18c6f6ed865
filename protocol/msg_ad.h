#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// The dongle's Bluetooth address (raw bytes).
class WrenMsgAd : public WrenMessage {
public:
    static constexpr const char* HEADER = "AD";
    WrenMsgAd(bool isSend, std::optional<Bytes> addr = std::nullopt, std::optional<Bytes> payload = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<Bytes> addr;
};

}  // namespace corvane
