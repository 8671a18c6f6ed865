#pragma once
// Shared set-up of the link tests: a dongle behind a real pseudo-terminal, a
// recording observer, short link pauses, and a runner for the link's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "link/wren_interface.h"
#include "tests/support/pty_facility.h"

namespace corvane::test {

using namespace std::chrono_literals;

inline const std::string DONGLE_HWID = "USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT=Brisco Dongle";

// Polls `done` until it holds or `timeout` passes.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Writes each observer call as a diagnostic line, so that it falls in order
// among the link's own lines. Hooks are set before the link runs.
class RecordingDelegate : public WrenInterfaceDelegate {
public:
    std::function<void(bool, const std::optional<std::string>&)> onState;
    std::function<void(const MessagePtr&)> onMessage;

    void interfaceState(bool enabled, std::optional<std::string> port) override {
        std::string text = std::string("delegate: interfaceState ") + (enabled ? "true" : "false");
        if (port) text += " " + *port;
        diag::line(text);
        if (onState) onState(enabled, port);
    }

    void openFailure(std::optional<OpenFailure> failure) override {
        diag::line("delegate: openFailure " + describe(failure));
    }

    static std::string describe(const std::optional<OpenFailure>& failure) {
        if (!failure) return "none";
        switch (failure->kind) {
            case OpenFailure::Kind::PermissionDenied:
                return "permission denied, group " + (failure->group.empty() ? "unknown" : failure->group);
            case OpenFailure::Kind::InUse:
                if (failure->holder) {
                    return "in use by " + failure->holder->program + " (pid " + std::to_string(failure->holder->pid) +
                           ")";
                }
                return "in use";
            case OpenFailure::Kind::Other:
                break;
        }
        return "other";
    }

    void handleMessage(const MessagePtr& message) override {
        diag::line("delegate: handleMessage " + message->header);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            messages_.push_back(message);
        }
        if (onMessage) onMessage(message);
    }

    std::vector<MessagePtr> messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<MessagePtr> messages_;
};

// The real waits (or, with `sleep` false, a pause that returns at once), each
// also written as a diagnostic line so that it falls in order among the
// link's own lines: "wait for input", "pause <ms> ms", "park". park() raises
// Stop, as does the pause that reaches `stopAfterPauses` (0: none), which
// ends run() on a test's thread.
class TracingWaits : public LinkWaits {
public:
    struct Stop {};

    explicit TracingWaits(bool sleep = true, std::size_t stopAfterPauses = 0)
        : sleep_(sleep), stopAfterPauses_(stopAfterPauses) {}

    void waitForInput(SerialPort& port) override {
        diag::line("wait for input");
        port.waitForInput();
    }
    void waitForInputUntil(SerialPort& port, Clock::time_point until) override {
        diag::line("wait for input until due");
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
        if (left.count() > 0) port.waitForInputFor(left);
    }
    void pause(std::chrono::milliseconds duration) override {
        diag::line("pause " + std::to_string(duration.count()) + " ms");
        if (++pauses_ == stopAfterPauses_) throw Stop{};
        if (sleep_) std::this_thread::sleep_for(duration);
    }
    [[noreturn]] void park() override {
        diag::line("park");
        throw Stop{};
    }

private:
    const bool sleep_;
    const std::size_t stopAfterPauses_;
    std::atomic<std::size_t> pauses_{0};
};

// Runs the link's run() on a thread of its own, as the link thread does,
// until its waits raise TracingWaits::Stop.
class RunThread {
public:
    explicit RunThread(WrenInterface& link)
        : thread_([this, &link] {
              try {
                  link.run();
              } catch (const TracingWaits::Stop&) {
              }
              ended_ = true;
          }) {}
    ~RunThread() {
        if (thread_.joinable()) thread_.join();
    }
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    bool ended() const { return ended_; }
    // Leaves a thread that never ends to the end of the process.
    void abandon() { thread_.detach(); }

private:
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// Runs the link's passes on a thread of its own, as the link thread does.
// run() never returns, so the runner repeats runOnce() until it is stopped.
// Stopping puts the link to sleep, which ends a read loop at its next test,
// and joins once the current pass is over.
class LinkRunner {
public:
    explicit LinkRunner(WrenInterface& link)
        : link_(link), thread_([this] {
              while (!stop_) link_.runOnce();
              ended_ = true;
          }) {}
    // A link thread that the sleep flag does not end (a wake lost) would hold
    // the test for good: past its bound the process ends, failed.
    ~LinkRunner() {
        stop_ = true;
        link_.setSleep(true);
        if (!waitUntil([this] { return ended_.load(); }, 20s)) {
            std::fprintf(stderr, "LinkRunner: the link thread did not end within 20 s of the sleep flag\n");
            std::abort();
        }
        thread_.join();
    }
    LinkRunner(const LinkRunner&) = delete;
    LinkRunner& operator=(const LinkRunner&) = delete;

private:
    WrenInterface& link_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class LinkTest : public ::testing::Test {
protected:
    static constexpr const char* PORT = "ttyACM0";

    LinkTest() { makeLink(); }
    ~LinkTest() override { runner.reset(); }

    void makeLink(LinkTimings t = {20ms, 200ms}, Platform platform = Platform::Other,
                  LinkWaits& waits = systemLinkWaits()) {
        runner.reset();
        timings = t;
        link = std::make_unique<WrenInterface>(delegate, facility, timings, platform, waits);
    }
    void plugIn(const std::string& name = PORT) { facility.registerPort(name, DONGLE_HWID, dongle->slavePath()); }
    void startLink() { runner = std::make_unique<LinkRunner>(*link); }

    std::vector<std::string> lines() const { return rec.lines(); }
    std::size_t count(const std::string& line) const { return rec.count(line); }
    bool waitForCount(const std::string& line, std::size_t n = 1) {
        return waitUntil([&] { return rec.count(line) >= n; });
    }
    static std::string listLine(const std::vector<std::string>& hwids) {
        std::string text = "[";
        for (std::size_t i = 0; i < hwids.size(); ++i) text += (i ? ", '" : "'") + hwids[i] + "'";
        return text + "]";
    }

    diag::Recorder rec;
    std::unique_ptr<PtyPair> dongle = std::make_unique<PtyPair>();
    PtyFacility facility;
    RecordingDelegate delegate;
    LinkTimings timings;
    std::unique_ptr<WrenInterface> link;
    std::unique_ptr<LinkRunner> runner;
};

// The lines that follow the first occurrence of `anchor` (its `nth`, from 1), at most `n` of them.
inline std::vector<std::string> linesAfter(const std::vector<std::string>& all, const std::string& anchor,
                                           std::size_t n, std::size_t nth = 1) {
    auto it = all.begin();
    for (std::size_t seen = 0; it != all.end(); ++it) {
        if (*it == anchor && ++seen == nth) break;
    }
    if (it == all.end()) return {};
    ++it;
    const auto end = all.end() - it > static_cast<std::ptrdiff_t>(n) ? it + static_cast<std::ptrdiff_t>(n) : all.end();
    return {it, end};
}

}  // namespace corvane::test
