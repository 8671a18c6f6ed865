#pragma once
// The serial-port facility of Linux and other POSIX systems: a lister finds
// the ports with their USB descriptors; each port is opened on its own
// descriptor (openPosixPort).
#include <memory>
#include <optional>
#include <string>

#include "link/port_holders.h"
#include "link/port_lister.h"
#include "link/port_match.h"
#include "link/serial_facility.h"
#include "link/usb_hardware_id.h"

namespace corvane {

// Every port libserialport lists. Names are the device's base name
// ("ttyACM0", "cu.usbmodem1").
std::unique_ptr<PortLister> libserialportLister();

class LibSerialportFacility : public SerialFacility {
public:
    // Lists the ports `lister` lists; `holders` tells a port another program has open.
    explicit LibSerialportFacility(std::unique_ptr<PortLister> lister = libserialportLister(),
                                   std::unique_ptr<PortHolderFinder> holders = systemPortHolderFinder());

    std::vector<PortInfo> listPorts(const std::string& pattern) override;
    // Opens read/write with the given baud rate, data and stop bits, no
    // parity and no flow control; see openPosixPort.
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override;

private:
    std::unique_ptr<PortLister> lister_;
    std::unique_ptr<PortHolderFinder> holders_;
    PortMatcher matcher_;
};

}  // namespace corvane
