#pragma once
// A serial port on a POSIX system, on its own file descriptor: opened,
// claimed for this program and only then configured, read with FdLineReader,
// written with writeAllWithin, waited on with FdInputWait.
#include <memory>
#include <string>

#include "link/port_holders.h"
#include "link/serial_facility.h"

namespace corvane {

// Opens the tty at `path` for this program alone with `settings` (raw, no
// parity, no flow control). The device's settings are left as they are until
// the port is known to be free: the open itself changes nothing (O_NOCTTY,
// O_NONBLOCK), and a port another program has locked or claimed, or that
// `holders` finds open in another process, is refused as in use (naming that
// program where `holders` tells it) before anything is configured. The
// descriptor is close-on-exec.
//
// A write the device has not taken within the write time-out raises; when
// the system took part of the frame, what it still holds is dropped (TCOFLUSH)
// and IncompleteWriteError is raised. A frame the system took none of drops
// nothing: the queue then holds only earlier frames, which were reported written. close() drops unsent output before it
// closes, so that a device that stopped reading cannot hold the close.
//
// Raises PortOpenError, with why where it can tell, when the port cannot be
// opened or claimed, and SerialError when it cannot be configured.
std::unique_ptr<SerialPort> openPosixPort(const std::string& path, const SerialSettings& settings,
                                          const PortHolderFinder& holders);

}  // namespace corvane
