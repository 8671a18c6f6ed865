#pragma once
// The serial link: finds the dongle's port by hardware id, opens it, reads
// CR LF-terminated lines into messages for its observer, writes command
// frames, and reconnects after any failure.
#include <atomic>
#include <chrono>
#include <iosfwd>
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
    // The dongle's port is listed but could not be opened, and why; or, with
    // nothing, that this is over: the port has opened, or none is listed any
    // more. Told when it changes, on the link thread, before the
    // interfaceState call of the same pass.
    virtual void openFailure(std::optional<OpenFailure> /*failure*/) {}
    // The deadline set with WrenInterface::setDeadline() has passed: on the
    // link thread, once per deadline set. What it raises resets the link, as
    // what handleMessage raises does.
    virtual void deadlinePassed() {}
};

// What became of a frame given to WrenInterface::sendMsg.
enum class SendOutcome {
    Written,  // the port took the whole frame
    NotSent,  // no open port, or the link is asleep: nothing was tried
    Failed,   // the write failed (traced); the dongle has not taken the frame
};
std::ostream& operator<<(std::ostream& out, SendOutcome outcome);

// The link's durations. Defaults are the production values; tests shorten them.
struct LinkTimings {
    std::chrono::milliseconds monitor{1000};  // the pause at the end of each monitor pass
    std::chrono::milliseconds readTimeout{2000};
    // How long an answer awaited (awaitAnswer) may take: the dongle answers in
    // a few milliseconds, so this is only ever reached by an answer lost.
    std::chrono::milliseconds answerTimeout{3000};
    // How long a write may wait for the device to take the frame.
    std::chrono::milliseconds writeTimeout{1000};
};

class WrenInterface {
public:
    // The dongle's hardware-id text (usbHardwareId's form): its vendor and
    // product ids in their own field, the first, and its model tag where the
    // dongle carries it, at the start of its serial number or as a word of its
    // product text. A tag anywhere else (another adapter's serial number or
    // product text, which their owners may program) does not make a dongle.
    static constexpr const char* HWID_PATTERN =
        "^USB VID:PID=0A12:4007(?: SER=QTX748\\S*| (?:SER=\\S* )?PRODUCT=(?:[^=]* )?QTX748\\b)";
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
    // Writes the frame when a port is open and the link is awake. A failed
    // write is traced; when the device took only part of the frame, no
    // further frame is written behind it: the read loop resets the link (a
    // new bring-up follows) and every send until then fails.
    SendOutcome sendMsg(const WrenMessage& msg);

    // The owner awaits the answer to `query`, just sent: when answered() has
    // not been called within LinkTimings::answerTimeout, the read loop traces
    // "WrenInterface: no answer to <frame> within <n> ms" and resets, as after
    // a read error, and the next pass opens the port again. Calling it again
    // starts the time again. Does nothing while no port is open. Any thread.
    void awaitAnswer(const WrenMessage& query);
    // The answer awaited has come: the read loop waits for input without a limit again.
    void answered();

    // The owner's own deadline: once now() has reached `at`, the read loop
    // calls the observer's deadlinePassed(), whether lines keep coming or
    // not. A later call replaces it; none clears it; a reset clears it too.
    // Any thread.
    void setDeadline(std::optional<LinkWaits::Clock::time_point> at);
    // The time the link measures its limits by.
    LinkWaits::Clock::time_point now() const { return waits_.now(); }

    // The name of the port last chosen; kept across resets.
    std::optional<std::string> port_name() const;
    bool port_opened() const;

private:
    // Reads lines for as long as an open port is held, the link is awake and
    // has not quit; waits for input while none is there.
    void readLoop();
    // Wakes the read loop's wait on the port held, if any.
    void wakePort();
    // Opens the listed port `name`; true when it is open and the observer has been told.
    bool openPort(const std::string& name);
    // Tells the observer why the port cannot be opened, when that has changed.
    void tellOpenFailure(std::optional<OpenFailure> failure);

    struct AnswerDue {
        LinkWaits::Clock::time_point at;
        std::string query;  // as the send trace shows it
    };

    WrenInterfaceDelegate& delegate_;
    std::atomic<bool> isSleep_{false};
    std::atomic<bool> quitting_{false};
    mutable std::mutex portLock_;
    std::optional<std::string> portName_;
    bool portOpened_ = false;
    std::unique_ptr<SerialPort> port_;
    std::optional<AnswerDue> answerDue_;  // guarded by portLock_
    std::optional<LinkWaits::Clock::time_point> deadline_;  // guarded by portLock_
    bool frameCut_ = false;  // a frame went out in part; guarded by portLock_
    std::optional<OpenFailure> openFailure_;  // as last told; link thread only
    WrenParser parser_;
    SerialFacility& facility_;
    LinkTimings timings_;
    Platform platform_;
    LinkWaits& waits_;
};

}  // namespace corvane
