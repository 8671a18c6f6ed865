#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// FD command. Always a command.
class WrenMsgFd : public WrenMessage {
public:
    static constexpr const char* HEADER = "FD";
    WrenMsgFd();
};

}  // namespace corvane
