#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Error answer: 1 not allowed now, 2 malformed. Two decimal digits.
class WrenMsgEr : public WrenMessage {
public:
    static constexpr const char* HEADER = "ER";
    WrenMsgEr(bool isSend, int error);
    static MessagePtr create_valid_msg(const Bytes& line);

    const int error;
};

}  // namespace corvane
