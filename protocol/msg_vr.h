/*
 * Declares the version message: sent, it is a bare query; received, it holds the text as field and
 * as payload.
 */
#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Firmware version text.
class WrenMsgVr : public WrenMessage {
public:
    static constexpr const char* HEADER = "VR";
    WrenMsgVr(bool isSend, std::optional<std::string> version = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<std::string> verStr;
};

}  // namespace corvane
