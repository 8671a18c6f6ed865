#pragma once
// The hardware-id text of a USB serial port, the same on every system, so
// that one pattern finds the dongle everywhere.
#include <optional>
#include <string>

namespace corvane {

// "USB VID:PID=0A12:4007 SER=<serial> PRODUCT=<product> MANUFACTURER=<maker>",
// ids in upper-case hex; missing or empty parts are left out.
std::string usbHardwareId(int vid, int pid, const std::optional<std::string>& serial,
                          const std::optional<std::string>& product, const std::optional<std::string>& manufacturer);

}  // namespace corvane
