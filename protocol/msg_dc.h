#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// DC command. Always a command.
class WrenMsgDc : public WrenMessage {
public:
    static constexpr const char* HEADER = "DC";
    WrenMsgDc();
};

}  // namespace corvane
