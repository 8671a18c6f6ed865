#pragma once
// The firmware upgrade worker: drives HidDfu on a thread of its own and posts
// each report (0..100 progress, 101 done, above 101 failure) to the GUI thread.
//
// One worker serves one upgrade. Its thread is joinable: the destructor waits
// for a running upgrade to end, so the process does not end under it.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/post.h"
#include "firmware/hid_dfu.h"

namespace corvane {

struct DfuTimings {
    std::chrono::milliseconds progressPause{500};
    std::chrono::milliseconds disconnectPause{2000};
    // A transfer whose progress has not moved for this long is taken for one
    // that will never end: the worker ends the upgrade as failed, so that the
    // process, which waits for the worker, can end; it leaves the stuck
    // library object alone (neither destroyed nor unloaded). A real transfer moves on
    // within seconds; a dongle that resets during its upgrade takes a minute.
    std::chrono::milliseconds stallLimit{std::chrono::minutes(10)};
};

// The worker's pauses and the clock it measures a stall by. Tests put in
// their own, so that a long upgrade takes no real time.
class DfuWaits {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~DfuWaits() = default;
    virtual Clock::time_point now() { return Clock::now(); }
    virtual void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
};

// The real pauses and clock; stateless, never destroyed.
DfuWaits& systemDfuWaits();

class WrenDfuThread {
public:
    static constexpr int DFU_STATE_DONE = 101;

    // cmd: {application directory, image path}
    WrenDfuThread(std::vector<std::string> cmd, std::function<void(int)> stateCallback, PostFacility& poster,
                  HidDfuFactory& factory, DfuTimings timings = {}, DfuWaits& waits = systemDfuWaits());
    ~WrenDfuThread();  // joins
    WrenDfuThread(const WrenDfuThread&) = delete;
    WrenDfuThread& operator=(const WrenDfuThread&) = delete;

    // Runs run() on a new thread; a second call raises std::logic_error.
    void start();
    // Waits for the thread to end; does nothing when it was never started.
    void join();
    // True from start() until run() has returned.
    bool running() const;
    // The upgrade itself. Catches every error: its text becomes a diagnostic
    // line and no report is made.
    void run();

private:
    std::vector<std::string> cmd_;
    std::function<void(int)> stateCallback_;
    PostFacility& poster_;
    HidDfuFactory& factory_;
    DfuTimings timings_;
    DfuWaits& waits_;
    std::atomic<bool> running_{false};
    std::thread thread_;

    void report(int state);
};

}  // namespace corvane
