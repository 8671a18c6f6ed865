#pragma once
// Turns one received line (without its CR LF) into one typed message.
#include <map>
#include <string>

#include "protocol/wren_message.h"

namespace corvane {

class WrenParser {
public:
    using Reader = MessagePtr (*)(const Bytes& line);

    // Header -> reader of the type that reads lines with that header. Never
    // destroyed: the link thread may still parse while the process ends.
    static const std::map<std::string, Reader>& MSG_HEADERS;

    WrenParser() = default;

    // The link's entry point: create_valid_message(line), unchanged.
    MessagePtr run(const Bytes& line) const;

    // A message, no message (nullptr), or a ParseError.
    MessagePtr create_valid_message(const Bytes& line) const;
};

}  // namespace corvane
