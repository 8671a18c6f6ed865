#pragma once
// Who else has a serial port open: a program that opened the port plainly
// (a terminal program, cat, pyserial's default open) takes neither a lock nor
// an exclusive claim, yet it owns the port's settings and its session.
#include <memory>
#include <optional>
#include <string>

#include "link/serial_facility.h"

namespace corvane {

class PortHolderFinder {
public:
    virtual ~PortHolderFinder() = default;
    // A process other than this one that has the device at `path` open, or
    // that a live UUCP lock file of the port names; nothing when none is
    // seen. Processes this user may not look into are not seen. Never raises.
    // Link thread, once per open attempt.
    virtual std::optional<PortHolder> otherHolder(const std::string& path) const = 0;
};

// The system's: on Linux the open files of every process under /proc and the
// UUCP lock files; elsewhere it finds nothing (Windows itself refuses a second
// opener of a serial port).
std::unique_ptr<PortHolderFinder> systemPortHolderFinder();

}  // namespace corvane
