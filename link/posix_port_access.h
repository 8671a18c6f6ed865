#pragma once
// Who may use a serial port on a POSIX system: claiming an open port for this
// program alone, and why an open was refused.
#include <string>

#include "link/serial_facility.h"

namespace corvane {

// Claims the open tty `fd` for this program: locks it (flock), which fails
// while another program holds a lock on it, and sets TIOCEXCL, after which
// every later open of the device fails with EBUSY, except for root. Raises
// PortOpenError (in use) when another program has locked the port or claimed
// it already (which root's open does not notice), and SerialError when the
// claim fails otherwise; each text begins with `context`. Nothing is left
// claimed when it raises.
void claimExclusive(int fd, const std::string& context);

// Lets the claim go (TIOCNXCL; the lock goes with the descriptor); call before closing `fd`. The kernel keeps the
// claim on the device for as long as any descriptor of it is open, so a port
// closed while another program also held it would otherwise refuse the next
// open. Never raises.
void releaseExclusive(int fd) noexcept;

// What an open of `path` that failed with `err` (an errno value) tells the
// user: EACCES and EPERM are a permission denied, with the group that owns
// `path`; EBUSY is a port in use (claimed by another program).
OpenFailure openFailureOf(int err, const std::string& path);

// "in use by minicom (pid 4711)"; "in use by another program (pid 4711)" when
// its name is not known.
std::string inUseText(const PortHolder& holder);

}  // namespace corvane
