/*
 * Declares the success answer, which has no fields: its type alone tells the receiver what
 * arrived.
 */
#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Success answer.
class WrenMsgOk : public WrenMessage {
public:
    static constexpr const char* HEADER = "OK";
    explicit WrenMsgOk(bool isSend);
    static MessagePtr create_valid_msg(const Bytes& line);
};

}  // namespace corvane
