#pragma once
// Choosing serial ports by their hardware-id text.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "link/serial_facility.h"

namespace corvane {

// The ports whose hardware-id text contains a match of `pattern` (ECMAScript
// grammar, searched anywhere in the text, letter case counts), in the given
// order. An invalid pattern raises SerialError.
std::vector<PortInfo> matchingPorts(const std::vector<PortInfo>& ports, const std::string& pattern);

// matchingPorts() for a caller that asks with the same pattern again and
// again: the pattern is compiled when it differs from the one before.
class PortMatcher {
public:
    std::vector<PortInfo> matching(const std::vector<PortInfo>& ports, const std::string& pattern);

private:
    std::string pattern_;
    std::optional<std::regex> regex_;
};

}  // namespace corvane
