#include "link/system_serial_facility.h"

#if defined(_WIN32)
#include "link/win32_serial_facility.h"
#else
#include "link/libserialport_facility.h"
#endif

namespace corvane {

std::unique_ptr<SerialFacility> systemSerialFacility() {
#if defined(_WIN32)
    return std::make_unique<Win32SerialFacility>();
#else
    return std::make_unique<LibSerialportFacility>();
#endif
}

}  // namespace corvane
