#pragma once
// The serial-port facility of Linux and other POSIX systems: libserialport
// lists the ports with their USB descriptors; each port is opened on its own
// descriptor (openPosixPort).
#include <optional>
#include <string>

#include "link/serial_facility.h"
#include "link/usb_hardware_id.h"

namespace corvane {

class LibSerialportFacility : public SerialFacility {
public:
    // Names are the device's base name ("ttyACM0", "cu.usbmodem1").
    std::vector<PortInfo> listPorts(const std::string& pattern) override;
    // Opens read/write with the given baud rate, data and stop bits, no
    // parity and no flow control; see openPosixPort.
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override;
};

}  // namespace corvane
