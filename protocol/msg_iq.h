#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Start pairing a new device. Always a command.
class WrenMsgIq : public WrenMessage {
public:
    static constexpr const char* HEADER = "IQ";
    WrenMsgIq();
};

}  // namespace corvane
