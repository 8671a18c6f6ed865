#pragma once
// The production serial-port facility, over libserialport.
#include <optional>
#include <string>

#include "link/serial_facility.h"
#include "link/usb_hardware_id.h"

namespace corvane {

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
