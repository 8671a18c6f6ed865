// The link thread is a daemon: the process ends while it runs, and neither
// waits for it nor crashes.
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

[[noreturn]] void exitWhileTheLinkReads() {
    std::freopen("/dev/null", "w", stdout);
    // Everything the link thread uses outlives main, as in the application.
    auto* dongle = new PtyPair;
    auto* facility = new PtyFacility;
    auto* delegate = new CountingDelegate;
    facility->registerPort("ttyACM0", DONGLE_HWID, dongle->slavePath());
    auto* link = new WrenInterface(*delegate, *facility, LinkTimings{20ms, 200ms});
    std::thread([link] { link->run(); }).detach();
    std::thread([dongle] {
        for (;;) dongle->write("OK\r\nZZ=01\r\n");
    }).detach();
    // Ends while lines are still arriving; 3 tells that none were read.
    std::exit(waitUntil([&] { return delegate->messages > 100; }) ? 0 : 3);
}

TEST(LinkExit, ProcessEndsWhileTheLinkThreadReads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileTheLinkReads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::test
