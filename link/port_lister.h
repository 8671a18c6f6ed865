#pragma once
// Where a serial facility gets its list of ports from.
#include <vector>

#include "link/serial_facility.h"

namespace corvane {

class PortLister {
public:
    virtual ~PortLister() = default;
    // The ports with their hardware-id texts, in the system's order. Raises
    // SerialError when the ports cannot be listed. Link thread.
    virtual std::vector<PortInfo> list() = 0;
};

}  // namespace corvane
