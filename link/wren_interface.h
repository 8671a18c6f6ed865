#pragma once
// The serial link: finds the dongle's port by hardware id, opens it, reads
// CR LF-terminated lines into messages for its observer, writes command
// frames, and reconnects after any failure.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/platform.h"
#include "link/link_waits.h"
#include "link/serial_facility.h"
#include "protocol/wren_parser.h"

namespace corvane {

class WrenInterfaceDelegate {
public:
    virtual ~WrenInterfaceDelegate() = default;
    virtual void interfaceState(bool /*enabled*/, std::optional<std::string> /*port*/) {}
    virtual void handleMessage(const MessagePtr& /*message*/) {}
};

// The link's durations. Defaults are the production values; tests shorten them.
struct LinkTimings {
    std::chrono::milliseconds monitor{1000};  // the pause at the end of each monitor pass
    std::chrono::milliseconds readTimeout{2000};
};

class WrenInterface {
public:
    static constexpr const char* HWID_PATTERN = "0A12:4007.*QTX748.*";
    static constexpr int BAUD_RATE = 921600;

    WrenInterface(WrenInterfaceDelegate& delegate, SerialFacility& facility, LinkTimings timings = {},
                  Platform platform = hostPlatform(), LinkWaits& waits = systemLinkWaits());

    // Any thread. Putting the link to sleep wakes a read loop that waits for input.
    void setSleep(bool flag);
    // Ends the link's work for good, when the process ends: wakes a read loop
    // that waits for input and ends it without a reset; the pass under way
    // ends without its trace and pause, and run() then parks the link thread
    // (LinkWaits::park). The port stays as it is: the process releases it.
    // Any thread; nothing waits for the link thread.
    void quit();
    void reset();
    bool monitor_port();
    [[noreturn]] void run();
    // One pass of run(): monitor, read loop, reset, pause. Exposed for tests.
    void runOnce();
    void sendMsg(const WrenMessage& msg);

    // The name of the port last chosen; kept across resets.
    std::optional<std::string> port_name() const;
    bool port_opened() const;

private:
    // Reads lines for as long as an open port is held, the link is awake and
    // has not quit; waits for input while none is there.
    void readLoop();
    // Wakes the read loop's wait on the port held, if any.
    void wakePort();

    WrenInterfaceDelegate& delegate_;
    std::atomic<bool> isSleep_{false};
    std::atomic<bool> quitting_{false};
    mutable std::mutex portLock_;
    std::optional<std::string> portName_;
    bool portOpened_ = false;
    std::unique_ptr<SerialPort> port_;
    WrenParser parser_;
    SerialFacility& facility_;
    LinkTimings timings_;
    Platform platform_;
    LinkWaits& waits_;
};

}  // namespace corvane
