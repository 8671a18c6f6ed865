// The link thread is a daemon: the process ends while it runs, reading or
// waiting on the port, and neither waits for it nor crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "link/wren_interface.h"
#include "tests/link/link_fixture.h"
#include "tests/support/pty_facility.h"

namespace corvane::test {
namespace {

class CountingDelegate : public WrenInterfaceDelegate {
public:
    void handleMessage(const MessagePtr&) override { ++messages; }
    std::atomic<int> messages{0};
};

// With `flood`, lines keep arriving until the end; without, the link has read
// one line and waits for the next when the process ends. With `quit`, the
// process quits the link first, as the application does.
[[noreturn]] void exitWhileTheLinkRuns(bool flood, bool quit) {
    std::freopen("/dev/null", "w", stdout);
    // Everything the link thread uses outlives main, as in the application.
    auto* dongle = new PtyPair;
    auto* facility = new PtyFacility;
    auto* delegate = new CountingDelegate;
    facility->registerPort("ttyACM0", DONGLE_HWID, dongle->slavePath());
    auto* link = new WrenInterface(*delegate, *facility, LinkTimings{20ms, 200ms});
    std::thread([link] { link->run(); }).detach();
    if (flood) {
        std::thread([dongle] {
            for (;;) dongle->write("OK\r\nZZ=01\r\n");
        }).detach();
    } else {
        dongle->write("OK\r\n");
    }
    // 3 tells that no line was read.
    const bool read = waitUntil([&] { return delegate->messages >= (flood ? 100 : 1); });
    if (quit) link->quit();
    std::exit(read ? 0 : 3);
}

struct ExitCase {
    std::string title;
    bool flood;
    bool quit;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.title; }

class LinkExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LinkExitTest, ProcessEndsWhileTheLinkThreadRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileTheLinkRuns(GetParam().flood, GetParam().quit), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkExitTest,
                         ::testing::Values(ExitCase{"WhileReading", true, false},
                                           ExitCase{"WhileReadingAfterQuit", true, true},
                                           ExitCase{"WhileWaiting", false, false},
                                           ExitCase{"WhileWaitingAfterQuit", false, true}),
                         [](const auto& info) { return info.param.title; });

}  // namespace
}  // namespace corvane::test
