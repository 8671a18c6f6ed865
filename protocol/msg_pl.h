#pragma once
#include "protocol/wren_message.h"

namespace corvane {

// Paired-list entry (raw address and name).
class WrenMsgPl : public WrenMessage {
public:
    static constexpr const char* HEADER = "PL";
    // A received entry keeps `payload` (the line from position 3) as its payload.
    WrenMsgPl(bool isSend, std::optional<int> index = std::nullopt, std::optional<Bytes> addr = std::nullopt,
              std::optional<Bytes> name = std::nullopt, std::optional<Bytes> payload = std::nullopt);
    static MessagePtr create_valid_msg(const Bytes& line);

    const std::optional<int> index;
    const std::optional<Bytes> addr;
    const std::optional<Bytes> name;
};

}  // namespace corvane
