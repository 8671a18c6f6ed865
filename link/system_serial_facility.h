#pragma once
// The serial facility of the system the program runs on.
#include <memory>

#include "link/serial_facility.h"

namespace corvane {

// Windows: Corvane's own Win32 facility. Elsewhere: libserialport, which on
// Linux lists the USB serial ports alone (LinuxUsbTtyLister).
std::unique_ptr<SerialFacility> systemSerialFacility();

}  // namespace corvane
