#pragma once
// The link thread's waits and clock: for input on the open port (without a
// limit, or until an answer is due), the pause at the end of each monitor
// pass, and the last wait once the link has quit. The link's owner passes them
// in; tests put in their own to see and step them, and to let time pass.
#include <chrono>

#include "link/serial_facility.h"

namespace corvane {

class LinkWaits {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~LinkWaits() = default;

    // The time the link measures its limits by. Any thread.
    virtual Clock::time_point now() { return Clock::now(); }

    // The read loop's wait while no input waits: returns once input waits on
    // `port`, once the port has been woken (SerialPort::wake(): the link put
    // to sleep, or quitting), or early; raises what the port's wait raises.
    // Link thread.
    virtual void waitForInput(SerialPort& port) = 0;

    // As waitForInput(), but returns at the latest once now() has reached
    // `until`. Link thread.
    virtual void waitForInputUntil(SerialPort& port, Clock::time_point until) = 0;

    // The pause at the end of each monitor pass. Link thread.
    virtual void pause(std::chrono::milliseconds duration) = 0;

    // Where the link thread stays once the link has quit: does not return.
    // Waits that tests put in may raise from here to end run().
    [[noreturn]] virtual void park() = 0;
};

// The real waits: the port's own wait, and the thread's sleep.
class SystemLinkWaits : public LinkWaits {
public:
    void waitForInput(SerialPort& port) override;
    void waitForInputUntil(SerialPort& port, Clock::time_point until) override;
    void pause(std::chrono::milliseconds duration) override;
    [[noreturn]] void park() override;
};

// A SystemLinkWaits for every link that is given no other; it has no state
// and lives until the process ends.
LinkWaits& systemLinkWaits();

}  // namespace corvane
