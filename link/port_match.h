#pragma once
// Choosing serial ports by their hardware-id text.
#include <string>
#include <vector>

#include "link/serial_facility.h"

namespace corvane {

// The ports whose hardware-id text contains a match of `pattern` (ECMAScript
// grammar, searched anywhere in the text, letter case counts), in the given
// order. An invalid pattern raises SerialError.
std::vector<PortInfo> matchingPorts(const std::vector<PortInfo>& ports, const std::string& pattern);

}  // namespace corvane
