#pragma once
// The serial facility on Windows, on the Win32 API itself.
//
// Ports are listed from SetupAPI's Ports class, with a hardware-id text of
// the same form as on the other systems (win32_port_text.h). A port is opened
// for overlapped I/O at 921600 8N1 without flow control: each read and each
// write runs on its own OVERLAPPED structure and event, and the time-outs are
// set once at opening, so that the link thread's reads and waits and the GUI
// thread's writes never share mutable state. A read waits at most the read
// time-out; a write at most the write time-out, after which it is cancelled
// and raises. The wait for input is an overlapped WaitCommEvent together with
// an event that wake() sets, bounded when asked. A port whose device has gone
// makes the next wait, poll or read raise. A port that another program holds
// open (Windows lets one program at a time open a serial port) is refused as
// in use.
#include "link/serial_facility.h"

namespace corvane {

class Win32SerialFacility : public SerialFacility {
public:
    // Names are the COM names ("COM3"), in SetupAPI's order.
    std::vector<PortInfo> listPorts(const std::string& pattern) override;
    // `path` is a listed name ("COM3") or a device path ("\\.\COM3").
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override;
};

}  // namespace corvane
