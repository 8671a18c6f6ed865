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
#include "link/serial_facility.h"
#include "protocol/wren_parser.h"

namespace corvane {

class WrenInterfaceDelegate {
public:
    virtual ~WrenInterfaceDelegate() = default;
    virtual void interfaceState(bool /*enabled*/, std::optional<std::string> /*port*/) {}
    virtual void handleMessage(const MessagePtr& /*message*/) {}
};

// The link's pauses. Defaults are the production values; tests shorten them.
struct LinkTimings {
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds monitor{1000};
    std::chrono::milliseconds readTimeout{2000};
};

class WrenInterface {
public:
    static constexpr const char* HWID_PATTERN = "0A12:4007.*QTX748.*";
    static constexpr int BAUD_RATE = 921600;

    WrenInterface(WrenInterfaceDelegate& delegate, SerialFacility& facility, LinkTimings timings = {},
                  Platform platform = hostPlatform());

    void setSleep(bool flag);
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
    // Reads lines for as long as an open port is held and the link is awake.
    void readLoop();

    WrenInterfaceDelegate& delegate_;
    std::atomic<bool> isSleep_{false};
    mutable std::mutex portLock_;
    std::optional<std::string> portName_;
    bool portOpened_ = false;
    std::unique_ptr<SerialPort> port_;
    WrenParser parser_;
    SerialFacility& facility_;
    LinkTimings timings_;
    Platform platform_;
};

}  // namespace corvane
