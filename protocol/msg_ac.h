#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Codec in use; with signal strength and bit rate for codecs 06 and 0A.
class WrenMsgAc : public WrenMessage {
public:
    static constexpr const char* HEADER = "AC";
    WrenMsgAc(bool isSend, std::optional<int> codec = std::nullopt, int rssi = 0, int rate = 0);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> codec;
    const int rssi;
    const int rate;
};

}  // namespace corvane
