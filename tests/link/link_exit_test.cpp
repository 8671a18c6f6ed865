// The link thread is a daemon: the process ends while it runs, reading or
// waiting on the port, and neither waits for it nor crashes; and a close the
// system makes wait holds up no other thread.
#include <gtest/gtest.h>

#include <atomic>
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

// A facility whose ports' close waits until the test lets it go, as the
// system's close of a USB serial port waits for output the device never takes.
class SlowCloseFacility : public SerialFacility {
public:
    explicit SlowCloseFacility(SerialFacility& inner) : inner_(inner) {}
    std::vector<PortInfo> listPorts(const std::string& pattern) override { return inner_.listPorts(pattern); }
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override {
        return std::make_unique<Port>(inner_.open(path, settings), *this);
    }
    std::atomic<bool> closing{false};
    std::atomic<bool> letGo{false};

private:
    class Port : public SerialPort {
    public:
        Port(std::unique_ptr<SerialPort> inner, SlowCloseFacility& owner) : inner_(std::move(inner)), owner_(owner) {}
        bool isOpen() const override { return inner_->isOpen(); }
        std::size_t inputWaiting() override { return inner_->inputWaiting(); }
        void waitForInput() override { inner_->waitForInput(); }
        void waitForInputFor(std::chrono::milliseconds limit) override { inner_->waitForInputFor(limit); }
        void wake() override { inner_->wake(); }
        Bytes readLine() override { return inner_->readLine(); }
        void write(const Bytes& data) override { inner_->write(data); }
        void close() override {
            owner_.closing = true;
            waitUntil([&] { return owner_.letGo.load(); }, 60s);
            inner_->close();
        }

    private:
        std::unique_ptr<SerialPort> inner_;
        SlowCloseFacility& owner_;
    };
    SerialFacility& inner_;
};

// While the link thread's close waits, a send, the sleep flag and quit() from
// another thread (the GUI thread's) return at once.
TEST(LinkClose, CloseThatWaitsHoldsUpNoOtherThread) {
    diag::Recorder rec;
    PtyPair dongle;
    PtyFacility pty;
    pty.registerPort("ttyACM0", DONGLE_HWID, dongle.slavePath());
    SlowCloseFacility facility(pty);
    CountingDelegate delegate;
    WrenInterface link(delegate, facility, LinkTimings{20ms, 200ms});
    ASSERT_TRUE(link.monitor_port());
    std::thread linkThread([&] { link.reset(); });
    ASSERT_TRUE(waitUntil([&] { return facility.closing.load(); }));

    std::atomic<bool> returned{false};
    std::thread gui([&] {
        link.sendMsg(WrenMessage(true, "AM", "02"));
        link.setSleep(true);
        link.quit();
        returned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 5s));
    facility.letGo = true;
    gui.join();
    linkThread.join();
    EXPECT_FALSE(link.port_opened());
}

}  // namespace
}  // namespace corvane::test
