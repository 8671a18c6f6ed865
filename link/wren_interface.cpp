#include "link/wren_interface.h"

#include <ostream>
#include <utility>

#include "base/diag.h"

namespace corvane {
namespace {

constexpr const char* BROADCAST_KEY_HEADER = "BE";

// The hardware-id texts as a list: ['a', 'b'], or [] when none matched.
std::string listText(const std::vector<PortInfo>& ports) {
    std::string text = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += ", ";
        text += "'" + ports[i].hwid + "'";
    }
    return text + "]";
}

// The frame as shown in the send trace: without its CR LF, and for the
// broadcast key only up to and including "=".
std::string sendTraceText(const WrenMessage& msg) {
    std::string text = msg.bytes;
    if (msg.header == BROADCAST_KEY_HEADER) {
        const auto eq = text.find('=');
        if (eq != std::string::npos) return text.substr(0, eq + 1);
    }
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    return text;
}

void traceError(const std::exception& e) { diag::line(e.what()); }
void traceUnknownError() { diag::line("unknown error"); }

}  // namespace

std::ostream& operator<<(std::ostream& out, SendOutcome outcome) {
    switch (outcome) {
        case SendOutcome::Written: return out << "Written";
        case SendOutcome::NotSent: return out << "NotSent";
        case SendOutcome::Failed: return out << "Failed";
    }
    return out << "SendOutcome " << static_cast<int>(outcome);
}

WrenInterface::WrenInterface(WrenInterfaceDelegate& delegate, SerialFacility& facility, LinkTimings timings,
                             Platform platform, LinkWaits& waits)
    : delegate_(delegate), facility_(facility), timings_(timings), platform_(platform), waits_(waits) {}

void WrenInterface::setSleep(bool flag) {
    isSleep_ = flag;
    if (flag) wakePort();
}

void WrenInterface::quit() {
    quitting_ = true;
    wakePort();
}

void WrenInterface::wakePort() {
    // The flag is set before the lock is taken: a read loop that tests it after
    // this wake waits on the same port, or finds the flag set.
    std::lock_guard<std::mutex> guard(portLock_);
    if (port_ && portOpened_) port_->wake();
}

std::optional<std::string> WrenInterface::port_name() const {
    std::lock_guard<std::mutex> guard(portLock_);
    return portName_;
}

bool WrenInterface::port_opened() const {
    std::lock_guard<std::mutex> guard(portLock_);
    return portOpened_;
}

void WrenInterface::reset() {
    diag::line("WrenInterface: reset");
    std::unique_ptr<SerialPort> dropped;
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(portLock_);
        close = portOpened_;
        portOpened_ = false;
        answerDue_.reset();
        deadline_.reset();
        frameCut_ = false;
        dropped = std::move(port_);
    }
    // Closed without the port lock: a close the system makes wait (output a
    // device never takes) must not hold up a send, a wake or quit().
    if (close && dropped) {
        diag::line("WrenInterface: close port");
        try {
            dropped->close();
        } catch (const std::exception& e) {
            traceError(e);
        } catch (...) {
            traceUnknownError();
        }
    }
    // A port that was never reported open is released here without a close.
    dropped.reset();
    delegate_.interfaceState(false, std::nullopt);
}

bool WrenInterface::monitor_port() {
    if (isSleep_) return false;

    std::vector<PortInfo> ports;
    bool listed = false;
    try {
        ports = facility_.listPorts(HWID_PATTERN);
        listed = true;
    } catch (const std::exception& e) {
        traceError(e);
    } catch (...) {
        traceUnknownError();
    }
    if (listed) diag::line(listText(ports));

    if (ports.empty()) {
        tellOpenFailure(std::nullopt);
        if (port_opened()) {
            diag::line("monitor_port: no port exists");
            reset();
        }
        return false;
    }

    std::string name;
    {
        std::lock_guard<std::mutex> guard(portLock_);
        if (portOpened_) return false;
        name = ports.front().name;
        portName_ = name;
    }
    diag::line("monitor_port: try open " + name);
    return openPort(name);
}

bool WrenInterface::openPort(const std::string& name) {
    std::unique_ptr<SerialPort> port;
    std::optional<OpenFailure> failure;
    try {
        const std::string path = platform_ == Platform::Windows ? name : "/dev/" + name;
        SerialSettings settings;
        settings.baudRate = BAUD_RATE;
        settings.readTimeout = timings_.readTimeout;
        settings.writeTimeout = timings_.writeTimeout;
        port = facility_.open(path, settings);
    } catch (const PortOpenError& e) {
        traceError(e);
        failure = e.failure();
    } catch (const std::exception& e) {
        traceError(e);
        failure = OpenFailure{};
    } catch (...) {
        traceUnknownError();
        failure = OpenFailure{};
    }
    if (failure) {
        tellOpenFailure(failure);
        reset();
        return false;
    }

    const bool open = port != nullptr && port->isOpen();
    {
        std::lock_guard<std::mutex> guard(portLock_);
        port_ = std::move(port);
        portOpened_ = open;
    }
    tellOpenFailure(open ? std::nullopt : std::optional<OpenFailure>(OpenFailure{}));
    if (!open) return false;
    try {
        delegate_.interfaceState(true, name);
        return true;
    } catch (const std::exception& e) {
        traceError(e);
    } catch (...) {
        traceUnknownError();
    }
    reset();
    return false;
}

void WrenInterface::tellOpenFailure(std::optional<OpenFailure> failure) {
    if (failure == openFailure_) return;
    openFailure_ = failure;
    delegate_.openFailure(std::move(failure));
}

void WrenInterface::readLoop() {
    for (;;) {
        SerialPort* port = nullptr;
        std::optional<AnswerDue> due;
        std::optional<LinkWaits::Clock::time_point> deadline;
        bool frameCut = false;
        {
            std::lock_guard<std::mutex> guard(portLock_);
            if (portOpened_) port = port_.get();
            due = answerDue_;
            deadline = deadline_;
            frameCut = frameCut_;
        }
        // Only this thread replaces the port, so it is read without the lock.
        if (port == nullptr || !port->isOpen() || isSleep_ || quitting_) return;
        try {
            if (frameCut) throw SerialError("WrenInterface: a frame went out in part; the port starts again");
            // Also when lines keep coming: none of them was the answer.
            if (due && waits_.now() >= due->at) {
                throw SerialError("WrenInterface: no answer to " + due->query + " within " +
                                  std::to_string(timings_.answerTimeout.count()) + " ms");
            }
            if (deadline && waits_.now() >= *deadline) {
                {
                    std::lock_guard<std::mutex> guard(portLock_);
                    if (deadline_ == deadline) deadline_.reset();
                }
                delegate_.deadlinePassed();
                continue;
            }
            if (port->inputWaiting() > 0) {
                diag::line("WrenInterface: got some msgs");
                Bytes line = port->readLine();
                line.resize(line.size() >= 2 ? line.size() - 2 : 0);
                MessagePtr msg = parser_.run(line);
                if (!msg) return;
                delegate_.handleMessage(msg);
            } else {
                // Until a byte arrives, the port hangs up (which raises), a
                // wake, or an answer is due: the loop's tests above then run again.
                std::optional<LinkWaits::Clock::time_point> until = deadline;
                if (due && (!until || due->at < *until)) until = due->at;
                if (until) {
                    waits_.waitForInputUntil(*port, *until);
                } else {
                    waits_.waitForInput(*port);
                }
            }
        } catch (const std::exception& e) {
            traceError(e);
            reset();
        } catch (...) {
            traceUnknownError();
            reset();
        }
    }
}

void WrenInterface::runOnce() {
    if (quitting_) return;
    try {
        if (monitor_port()) {
            readLoop();
        } else {
            reset();
        }
    } catch (const std::exception& e) {
        // Only the observer's interfaceState can raise this far (from inside a
        // reset); the loop goes on all the same.
        traceError(e);
    } catch (...) {
        traceUnknownError();
    }
    if (quitting_) return;
    diag::line("sleep for 1 second");
    waits_.pause(timings_.monitor);
}

void WrenInterface::run() {
    while (!quitting_) runOnce();
    for (;;) waits_.park();
}

SendOutcome WrenInterface::sendMsg(const WrenMessage& msg) {
    std::lock_guard<std::mutex> guard(portLock_);
    if (!port_ || !portOpened_ || !port_->isOpen() || isSleep_) return SendOutcome::NotSent;
    if (frameCut_) {
        // The dongle holds the start of an earlier frame: this one would be read as its end.
        diag::line("WrenInterface: not sent, the port starts again: " + sendTraceText(msg));
        return SendOutcome::Failed;
    }
    try {
        // The frame's own CR LF shows as an empty line after the trace.
        diag::line("WrenInterface: send " + sendTraceText(msg));
        diag::line("");
        port_->write(msg.bytes);
        return SendOutcome::Written;
    } catch (const IncompleteWriteError& e) {
        traceError(e);
        // The read loop resets the link and a new bring-up follows.
        frameCut_ = true;
        port_->wake();
    } catch (const std::exception& e) {
        traceError(e);
    } catch (...) {
        traceUnknownError();
    }
    return SendOutcome::Failed;
}

void WrenInterface::awaitAnswer(const WrenMessage& query) {
    std::lock_guard<std::mutex> guard(portLock_);
    if (!port_ || !portOpened_) return;
    answerDue_ = AnswerDue{waits_.now() + timings_.answerTimeout, sendTraceText(query)};
}

void WrenInterface::answered() {
    std::lock_guard<std::mutex> guard(portLock_);
    answerDue_.reset();
}

void WrenInterface::setDeadline(std::optional<LinkWaits::Clock::time_point> at) {
    std::lock_guard<std::mutex> guard(portLock_);
    if (at && (!port_ || !portOpened_)) return;
    const bool sooner = at && (!deadline_ || *at < *deadline_);
    deadline_ = at;
    // A wait under way with a later limit (or none) finds out at once.
    if (sooner) port_->wake();
}

}  // namespace corvane
