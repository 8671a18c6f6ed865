#pragma once
// The production serial-port facility, over libserialport.
#include <optional>
#include <string>

#include "link/serial_facility.h"

namespace corvane {

// The hardware-id text of a USB serial port, for matching against the
// dongle's pattern: "USB VID:PID=0A12:4007 SER=<serial> PRODUCT=<product>
// MANUFACTURER=<maker>", ids in upper-case hex; missing or empty parts are
// left out.
std::string usbHardwareId(int vid, int pid, const std::optional<std::string>& serial,
                          const std::optional<std::string>& product, const std::optional<std::string>& manufacturer);

class LibSerialportFacility : public SerialFacility {
public:
    // Names are the device's base name ("ttyACM0", "cu.usbmodem1") on POSIX
    // systems and the COM name on Windows.
    std::vector<PortInfo> listPorts(const std::string& pattern) override;
    // Opens read/write with the given baud rate, data and stop bits, no
    // parity and no flow control.
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override;
};

}  // namespace corvane
