#include "link/system_serial_facility.h"

#if defined(_WIN32)
#include "link/win32_serial_facility.h"
#else
#include "link/libserialport_facility.h"
#endif
#if defined(__linux__)
#include "link/linux_usb_tty_lister.h"
#endif

namespace corvane {

std::unique_ptr<SerialFacility> systemSerialFacility() {
#if defined(_WIN32)
    return std::make_unique<Win32SerialFacility>();
#elif defined(__linux__)
    // The dongle is a USB port: a pass looks at those alone, not at every tty of the system.
    return std::make_unique<LibSerialportFacility>(std::make_unique<LinuxUsbTtyLister>());
#else
    return std::make_unique<LibSerialportFacility>();
#endif
}

}  // namespace corvane
