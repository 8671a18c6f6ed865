#include "link/port_match.h"

#include <regex>

namespace corvane {

std::vector<PortInfo> matchingPorts(const std::vector<PortInfo>& ports, const std::string& pattern) {
    std::regex matcher;
    try {
        matcher.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw SerialError("invalid hardware-id pattern '" + pattern + "': " + e.what());
    }
    std::vector<PortInfo> found;
    for (const PortInfo& port : ports) {
        if (std::regex_search(port.hwid, matcher)) found.push_back(port);
    }
    return found;
}

}  // namespace corvane
