#pragma once
// The serial-port facility the link stands on. Production: libserialport.
// Tests: a pseudo-terminal facility. Every failure is raised as a
// SerialError carrying the facility's message text.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/wren_message.h"

namespace corvane {

class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PortInfo {
    std::string name;  // as listed: "ttyACM0" on Linux, "COM3" on Windows
    std::string hwid;  // e.g. "USB VID:PID=0A12:4007 SER=... PRODUCT=... MANUFACTURER=..."
};

struct SerialSettings {
    int baudRate = 921600;
    int dataBits = 8;
    int stopBits = 1;
    std::chrono::milliseconds readTimeout{2000};
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual bool isOpen() const = 0;
    // Bytes waiting in the input buffer. Raises once the device is gone.
    virtual std::size_t inputWaiting() = 0;
    // Reads until CR LF has been read or the read time-out has passed; returns
    // what was read, with the terminator when it came. Raises once the device
    // is gone (a readable port that yields no bytes is a hang-up).
    virtual Bytes readLine() = 0;
    // Returns when every byte has been taken.
    virtual void write(const Bytes& data) = 0;
    virtual void close() = 0;
};

class SerialFacility {
public:
    virtual ~SerialFacility() = default;
    // The ports whose hardware-id text matches `pattern` (an ECMAScript
    // regular expression, searched, not anchored), in the facility's order.
    virtual std::vector<PortInfo> listPorts(const std::string& pattern) = 0;
    virtual std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) = 0;
};

}  // namespace corvane
