#include "link/port_match.h"

namespace corvane {

std::vector<PortInfo> PortMatcher::matching(const std::vector<PortInfo>& ports, const std::string& pattern) {
    if (!regex_ || pattern != pattern_) {
        try {
            // Assigned, not emplaced: GCC 14 takes the emplace's reset of the
            // optional for a read of an uninitialised regex (-Wmaybe-uninitialized).
            regex_ = std::regex(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            throw SerialError("invalid hardware-id pattern '" + pattern + "': " + e.what());
        }
        pattern_ = pattern;
    }
    std::vector<PortInfo> found;
    for (const PortInfo& port : ports) {
        if (std::regex_search(port.hwid, *regex_)) found.push_back(port);
    }
    return found;
}

std::vector<PortInfo> matchingPorts(const std::vector<PortInfo>& ports, const std::string& pattern) {
    return PortMatcher().matching(ports, pattern);
}

}  // namespace corvane
