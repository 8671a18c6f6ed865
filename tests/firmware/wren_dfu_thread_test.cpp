#include "firmware/wren_dfu_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "tests/support/queue_poster.h"
#include "tests/firmware/scripted_hid_dfu.h"

namespace corvane {
namespace {

using fakes::HidDfuScript;
using fakes::QueuePoster;
using fakes::ScriptedHidDfuFactory;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Step = HidDfuScript::Step;

const DfuTimings kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
const std::vector<std::string> kCmd{"/app", "/fw/img_2.1.6b.bin"};

struct Outcome {
    std::vector<int> reports;
    std::vector<std::string> calls;
    std::vector<std::string> trace;
};

// Pauses that take no time but move a clock of their own on. A worker that
// is still polling after an hour on that clock has missed its bound: the
// pause raises, which ends the worker (traced) and fails the test.
class SteppedDfuWaits : public DfuWaits {
public:
    Clock::time_point now() override { return now_; }
    void pause(std::chrono::milliseconds duration) override {
        now_ += duration;
        if (elapsed() > std::chrono::hours(1)) throw std::runtime_error("SteppedDfuWaits: an hour without an end");
    }
    Clock::duration elapsed() const { return now_ - Clock::time_point{}; }

private:
    Clock::time_point now_{};
};

// Runs one upgrade to its end, then delivers its reports on this thread.
// Without `waits`, the pauses are real but short.
Outcome upgrade(const HidDfuScript& script, const std::vector<std::string>& cmd = kCmd, DfuWaits* waits = nullptr) {
    QueuePoster poster;
    ScriptedHidDfuFactory factory(script);
    diag::Recorder recorder;
    Outcome outcome;
    {
        WrenDfuThread worker(cmd, [&](int state) { outcome.reports.push_back(state); }, poster, factory,
                             waits != nullptr ? DfuTimings{} : kFast, waits != nullptr ? *waits : systemDfuWaits());
        worker.start();
        worker.join();
        EXPECT_FALSE(worker.running());
    }
    EXPECT_TRUE(outcome.reports.empty()) << "reports must be posted, never called on the worker thread";
    poster.drain();
    outcome.calls = factory.calls();
    outcome.trace = recorder.lines();
    return outcome;
}

HidDfuScript withProgress(std::vector<int> progress) {
    HidDfuScript script;
    script.progress = std::move(progress);
    return script;
}

TEST(WrenDfuThreadTest, SuccessReportsEveryProgressReadThenDone) {
    const Outcome out = upgrade(withProgress({0, 40, 40, 100}));

    EXPECT_THAT(out.reports, ElementsAre(0, 40, 40, 100, WrenDfuThread::DFU_STATE_DONE));
    EXPECT_THAT(out.calls, ElementsAre("create /app", "connect 2578 16391 1 65280", "upgrade /fw/img_2.1.6b.bin",
                                       "progress 0", "progress 40", "progress 40", "progress 100", "result",
                                       "disconnect", "destroy"));
    EXPECT_TRUE(out.trace.empty());
}

struct FailureCase {
    const char* name;
    HidDfuScript script;
    std::vector<int> reports;
    bool disconnects;
};

FailureCase failure(const char* name, std::vector<int> progress, int connect, int start, int result, int disconnect,
                    std::vector<int> reports, bool disconnects) {
    HidDfuScript script = withProgress(std::move(progress));
    script.connectResult = connect;
    script.startResult = start;
    script.transferResult = result;
    script.disconnectResult = disconnect;
    return {name, script, std::move(reports), disconnects};
}

// Every failure after a connection reads as a report above 101, and a failed
// connection reports its code unchanged.
TEST(WrenDfuThreadTest, FailuresFollowTheCodeScheme) {
    const FailureCase cases[] = {
        failure("no library", {100}, HIDDFU_ERROR_NO_LIBRARY, 0, 0, 0, {201}, false),
        failure("no device", {100}, HIDDFU_ERROR_NO_DEVICE, 0, 0, 0, {202}, false),
        failure("open failed", {100}, HIDDFU_ERROR_OPEN_FAILED, 0, 0, 0, {203}, false),
        failure("vendor connect code", {100}, HIDDFU_ERROR_CONNECT_BASE + 7, 0, 0, 0, {1007}, false),
        failure("start refused", {100}, 0, HIDDFU_ERROR_FILE_UNREADABLE, 0, 0, {103}, true),
        failure("negative progress", {30, -5, 100}, 0, 0, 0, 0, {30, 106}, false),
        failure("transfer failed", {30, 100}, 0, 0, HIDDFU_ERROR_TRANSFER_FAILED, 0, {30, 100, 102}, false),
        failure("image unreadable", {100}, 0, 0, HIDDFU_ERROR_FILE_UNREADABLE, 0, {100, 103}, false),
        failure("most negative code", {100}, 0, 0, INT_MIN, 0, {100, INT_MAX}, false),
        failure("disconnect failed", {50, 100}, 0, 0, 0, HIDDFU_ERROR_DISCONNECT_FAILED, {50, 100, 104}, true),
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = upgrade(c.script);
        EXPECT_THAT(out.reports, ElementsAreArray(c.reports));
        if (!out.reports.empty()) {
            EXPECT_GT(out.reports.back(), WrenDfuThread::DFU_STATE_DONE);
        }
        const bool disconnected = std::find(out.calls.begin(), out.calls.end(), "disconnect") != out.calls.end();
        EXPECT_EQ(disconnected, c.disconnects);
        EXPECT_EQ(out.calls.back(), "destroy");
        EXPECT_TRUE(out.trace.empty());
    }
}

// A transfer whose progress stops moving would keep the worker, and the
// process that waits for it, for ever: after ten minutes without a change the
// worker ends the upgrade as failed, without asking the stuck library for its
// result or to let the dongle go. Timed with the production pauses on the
// test's clock.
TEST(WrenDfuThreadTest, ProgressThatStopsMovingEndsTheUpgradeAsFailedAfterTenMinutes) {
    HidDfuScript script = withProgress({0, 30});
    script.progressAfter = 30;
    SteppedDfuWaits waits;
    const Outcome out = upgrade(script, kCmd, &waits);

    // 30 is first read at 0.5 s, and read again every 0.5 s until 600 s have passed without a change.
    ASSERT_EQ(out.reports.size(), 1u + 1201u + 1u);
    EXPECT_EQ(out.reports.front(), 0);
    EXPECT_TRUE(std::all_of(out.reports.begin() + 1, out.reports.end() - 1, [](int r) { return r == 30; }));
    EXPECT_EQ(out.reports.back(), WrenDfuThread::DFU_STATE_DONE - HIDDFU_ERROR_STALLED);
    EXPECT_GT(out.reports.back(), WrenDfuThread::DFU_STATE_DONE);  // the window shows "Upgrade error"
    EXPECT_EQ(waits.elapsed(), std::chrono::milliseconds(600500));
    EXPECT_THAT(out.trace, ElementsAre("WrenDfuThread: no progress for 600 s, the upgrade has failed"));
    EXPECT_EQ(std::count(out.calls.begin(), out.calls.end(), "result"), 0);
    EXPECT_EQ(std::count(out.calls.begin(), out.calls.end(), "disconnect"), 0);
    // Nor destroyed: its destroy could wait for the stuck transfer for ever.
    EXPECT_EQ(std::count(out.calls.begin(), out.calls.end(), "destroy"), 0);
}

// A slow transfer that moves just often enough is never cut short.
TEST(WrenDfuThreadTest, ProgressThatMovesWithinTenMinutesRunsToItsEnd) {
    std::vector<int> progress(1200, 0);  // 599.5 s at 0
    progress.insert(progress.end(), 1200, 50);
    progress.push_back(100);
    SteppedDfuWaits waits;
    const Outcome out = upgrade(withProgress(progress), kCmd, &waits);
    EXPECT_EQ(out.reports.back(), WrenDfuThread::DFU_STATE_DONE);
    EXPECT_EQ(out.reports.size(), progress.size() + 1);
    EXPECT_TRUE(out.trace.empty());
}

// A transfer that never began is a failed upgrade: reported as one, and the
// dongle let go, without asking for progress.
TEST(WrenDfuThreadTest, StartRefusedReportsAFailureAndDisconnects) {
    HidDfuScript script;
    script.startResult = HIDDFU_ERROR_TRANSFER_FAILED;
    const Outcome out = upgrade(script);
    EXPECT_THAT(out.reports, ElementsAre(WrenDfuThread::DFU_STATE_DONE - HIDDFU_ERROR_TRANSFER_FAILED));
    EXPECT_THAT(out.calls, ElementsAre("create /app", "connect 2578 16391 1 65280", "upgrade /fw/img_2.1.6b.bin",
                                       "disconnect", "destroy"));
}

// An error at any step ends the worker at once: its text is traced and
// nothing more is reported than before it.
TEST(WrenDfuThreadTest, AnErrorIsTracedAndEndsTheUpgradeWithoutAReport) {
    struct Case {
        Step step;
        std::vector<int> reports;
    };
    const Case cases[] = {
        {Step::Create, {}},          {Step::Connect, {}},         {Step::Start, {}},
        {Step::Progress, {}},        {Step::Result, {50, 100}},   {Step::Disconnect, {50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        HidDfuScript script = withProgress({50, 100});
        script.throwAt = c.step;
        script.throwText = "HidDfu: device gone";
        const Outcome out = upgrade(script);
        EXPECT_THAT(out.reports, ElementsAreArray(c.reports));
        EXPECT_THAT(out.trace, ElementsAre("HidDfu: device gone"));
    }
}

TEST(WrenDfuThreadTest, IncompleteCommandIsTracedWithoutTouchingTheLibrary) {
    const Outcome out = upgrade(HidDfuScript{}, {"/app"});
    EXPECT_TRUE(out.reports.empty());
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(out.trace.size(), 1u);
}

// Holds the worker inside the library's creation until opened.
class GatedFactory : public HidDfuFactory {
public:
    std::unique_ptr<HidDfu> create(const std::string& appPath) override {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
        return inner_.create(appPath);
    }
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::vector<std::string> calls() const { return inner_.calls(); }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    ScriptedHidDfuFactory inner_{HidDfuScript{}};
};

TEST(WrenDfuThreadTest, RunsUntilItsLastReportAndIsJoinedOnDestruction) {
    QueuePoster poster;
    GatedFactory factory;
    std::thread opener;
    {
        WrenDfuThread worker(kCmd, [](int) {}, poster, factory, kFast);
        EXPECT_FALSE(worker.running());
        worker.start();
        EXPECT_TRUE(worker.running());
        EXPECT_THROW(worker.start(), std::logic_error);
        opener = std::thread([&factory] { factory.open(); });
        // The destructor waits for the upgrade to end.
    }
    opener.join();
    EXPECT_EQ(factory.calls().back(), "destroy");
    EXPECT_EQ(poster.pending(), 2u);  // 100, then 101
}

TEST(WrenDfuThreadTest, AReportOutlivesItsWorker) {
    QueuePoster poster;
    ScriptedHidDfuFactory factory;
    std::vector<int> reports;
    {
        WrenDfuThread worker(kCmd, [&](int state) { reports.push_back(state); }, poster, factory, kFast);
        worker.start();
    }
    poster.drain();
    EXPECT_THAT(reports, ElementsAre(100, WrenDfuThread::DFU_STATE_DONE));
}

}  // namespace
}  // namespace corvane
