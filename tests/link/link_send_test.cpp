// Writing command frames: what reaches the port, what is traced, and when
// nothing is written at all.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "protocol/msg_be.h"
#include "tests/link/link_fixture.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

struct SendCase {
    std::string title;
    std::function<std::shared_ptr<WrenMessage>()> make;
    std::string trace;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.title; }

class LinkSendTest : public LinkTest, public ::testing::WithParamInterface<SendCase> {};

// The port gets the whole frame; the trace shows it without its CR LF and an
// empty line after it, and never shows a broadcast key.
TEST_P(LinkSendTest, WritesTheWholeFrameAndTracesIt) {
    plugIn();
    ASSERT_TRUE(link->monitor_port());
    rec.clear();
    const auto msg = GetParam().make();
    link->sendMsg(*msg);

    EXPECT_EQ(dongle->readUntil("\r\n", 20s), msg->bytes);
    EXPECT_EQ(lines(), (Lines{GetParam().trace, ""}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LinkSendTest,
    ::testing::Values(SendCase{"Query", [] { return std::make_shared<WrenMessage>(true, "VR", std::nullopt); },
                               "WrenInterface: send BC:VR"},
                      SendCase{"Setting", [] { return std::make_shared<WrenMessage>(true, "AM", "02"); },
                               "WrenInterface: send BC:AM=02"},
                      SendCase{"EmptyPayload", [] { return std::make_shared<WrenMessage>(true, "BN", ""); },
                               "WrenInterface: send BC:BN="},
                      SendCase{"BroadcastKey", [] { return std::make_shared<WrenMsgBe>(true, "s3cr3t-Key9"); },
                               "WrenInterface: send BC:BE="}),
    [](const auto& info) { return info.param.title; });

struct RefusedCase {
    std::string title;
    // Brings the link into the state under test; `restore` then makes sends work again.
    std::function<void(WrenInterface&)> refuse;
    std::function<void(WrenInterface&)> restore;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.title; }

class LinkRefusedSendTest : public LinkTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is written and nothing is traced: the first bytes the dongle gets
// afterwards are those of the next accepted frame.
TEST_P(LinkRefusedSendTest, WritesAndTracesNothing) {
    plugIn();
    GetParam().refuse(*link);
    rec.clear();
    link->sendMsg(WrenMessage(true, "DC", std::nullopt));
    EXPECT_TRUE(lines().empty());

    GetParam().restore(*link);
    ASSERT_TRUE(link->port_opened());
    link->sendMsg(WrenMessage(true, "IQ", std::nullopt));
    EXPECT_EQ(dongle->readUntil("\r\n", 20s), "BC:IQ\r\n");
}

INSTANTIATE_TEST_SUITE_P(States, LinkRefusedSendTest,
                         ::testing::Values(RefusedCase{"BeforeAnyOpen", [](WrenInterface&) {},
                                                       [](WrenInterface& l) { l.monitor_port(); }},
                                           RefusedCase{"AfterReset",
                                                       [](WrenInterface& l) {
                                                           l.monitor_port();
                                                           l.reset();
                                                       },
                                                       [](WrenInterface& l) { l.monitor_port(); }},
                                           RefusedCase{"AsleepWithThePortStillOpen",
                                                       [](WrenInterface& l) {
                                                           l.monitor_port();
                                                           l.setSleep(true);
                                                       },
                                                       [](WrenInterface& l) { l.setSleep(false); }}),
                         [](const auto& info) { return info.param.title; });

TEST_F(LinkTest, PortNameIsKeptAfterAReset) {
    plugIn();
    ASSERT_TRUE(link->monitor_port());
    link->reset();
    EXPECT_EQ(link->port_name(), "ttyACM0");
    EXPECT_FALSE(link->port_opened());
}

// A failed write is traced and changes nothing else: the read loop finds a
// device that has gone by itself.
TEST_F(LinkTest, WriteErrorIsTracedWithoutAReset) {
    plugIn();
    ASSERT_TRUE(link->monitor_port());
    dongle->closeMaster();
    rec.clear();
    EXPECT_EQ(link->sendMsg(WrenMessage(true, "VR", std::nullopt)), SendOutcome::Failed);

    const Lines all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "WrenInterface: send BC:VR");
    EXPECT_EQ(all[1], "");
    EXPECT_FALSE(all[2].empty());
    EXPECT_TRUE(link->port_opened());
}

// A device that stops taking bytes (the pty's dongle end never reads). A
// frame it takes nothing of fails within the write limit and is traced; the
// connection stays and is still read. A frame it takes only part of makes
// the link start again: nothing is written behind it (the dongle would read
// it as the frame's end), the port is closed and opened again, and what the
// dongle reads afterwards holds no more of the cut frame.
TEST_F(LinkTest, FrameTheDeviceDoesNotTakeFailsAndOneCutShortMakesTheLinkStartAgain) {
    // The real waits; a wait for input that is over is held while `hold` is set.
    struct HeldWaits : SystemLinkWaits {
        std::atomic<bool> hold{false};
        void waitForInput(SerialPort& port) override {
            SystemLinkWaits::waitForInput(port);
            while (hold) std::this_thread::sleep_for(1ms);
        }
    } waits;
    // The link thread ends before the waits it uses go.
    const std::shared_ptr<void> stopFirst(nullptr, [this](void*) { runner.reset(); });
    makeLink({20ms, 200ms, 3000ms, 100ms}, Platform::Other, waits);
    plugIn();
    {
        // The terminal is full before the link opens it.
        const int fd = ::open(dongle->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        for (int quiet = 0; quiet < 3; std::this_thread::sleep_for(20ms)) {
            bool took = false;
            while (::write(fd, block.data(), block.size()) > 0) took = true;
            while (::write(fd, "f", 1) > 0) took = true;
            quiet = took ? 0 : quiet + 1;
        }
        ::close(fd);
    }
    startLink();
    ASSERT_TRUE(waitForCount("delegate: interfaceState true ttyACM0"));
    EXPECT_EQ(link->sendMsg(WrenMessage(true, "VR", std::nullopt)), SendOutcome::Failed);
    EXPECT_EQ(count("write failed: the device took 0 of 7 bytes in 100 ms"), 1u);
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
    EXPECT_TRUE(link->port_opened());
    dongle->write("ST=01\r\n");  // still read
    EXPECT_TRUE(waitForCount("delegate: handleMessage ST"));

    while (!dongle->readAvailable().empty()) {
    }
    const WrenMessage cut(true, "BN", std::string(1 << 20, 'x') + "TAIL");  // far more than the pty holds
    const std::string cutText = " of " + std::to_string(cut.bytes.size()) + " bytes in 100 ms";
    waits.hold = true;  // the link thread goes on only once both frames have been tried
    EXPECT_EQ(link->sendMsg(cut), SendOutcome::Failed);
    EXPECT_EQ(link->sendMsg(WrenMessage(true, "AM", "02")), SendOutcome::Failed);
    waits.hold = false;
    ASSERT_TRUE(waitForCount("delegate: interfaceState true ttyACM0", 2));
    const Lines all = lines();
    const auto cutAt = std::find_if(all.begin(), all.end(), [&](const std::string& line) {
        return line.rfind("write failed: the device took ", 0) == 0 && line.ends_with(cutText);
    });
    ASSERT_NE(cutAt, all.end()) << ::testing::PrintToString(all);
    EXPECT_EQ(Lines(cutAt + 1, cutAt + 6),
              (Lines{"WrenInterface: not sent, the port starts again: BC:AM=02",
                     "WrenInterface: a frame went out in part; the port starts again", "WrenInterface: reset",
                     "WrenInterface: close port", "delegate: interfaceState false"}));

    EXPECT_EQ(link->sendMsg(WrenMessage(true, "IQ", std::nullopt)), SendOutcome::Written);
    const Bytes got = dongle->readUntil("BC:IQ\r\n", 20s);
    EXPECT_TRUE(got.ends_with("BC:IQ\r\n")) << got.size();
    EXPECT_EQ(got.find("TAIL"), Bytes::npos);
    EXPECT_EQ(got.find("BC:AM"), Bytes::npos);
    EXPECT_LE(got.size(), 4096u + 7u);
}

// Sends from two threads while the link thread reads: every frame arrives
// whole and each sender's frames in order, and every line is delivered.
TEST_F(LinkTest, SendsFromOtherThreadsWhileReading) {
    constexpr int FRAMES = 100;
    constexpr int LINES = 50;
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount("delegate: interfaceState true ttyACM0"));

    auto sender = [&](const std::string& header) {
        for (int i = 0; i < FRAMES; ++i) link->sendMsg(WrenMessage(true, header, std::to_string(i)));
    };
    std::thread a(sender, "AA");
    std::thread b(sender, "BB");
    Bytes incoming;
    for (int i = 0; i < LINES; ++i) incoming += "ZZ=" + std::to_string(i) + "\r\n";
    dongle->write(incoming);

    a.join();
    b.join();
    Bytes received;
    ASSERT_TRUE(waitUntil([&] {
        received += dongle->readAvailable();
        return received.find("BC:AA=99\r\n") != Bytes::npos && received.find("BC:BB=99\r\n") != Bytes::npos;
    }));

    int nextA = 0;
    int nextB = 0;
    std::size_t pos = 0;
    while (pos < received.size()) {
        const auto end = received.find("\r\n", pos);
        ASSERT_NE(end, Bytes::npos) << "torn frame at " << pos;
        const std::string frame = received.substr(pos, end - pos);
        ASSERT_GE(frame.size(), 7u) << frame;
        ASSERT_TRUE(frame.rfind("BC:AA=", 0) == 0 || frame.rfind("BC:BB=", 0) == 0) << frame;
        int& next = frame.rfind("BC:AA=", 0) == 0 ? nextA : nextB;
        EXPECT_EQ(frame.substr(frame.find('=') + 1), std::to_string(next)) << frame;
        ++next;
        pos = end + 2;
    }
    EXPECT_EQ(nextA, FRAMES);
    EXPECT_EQ(nextB, FRAMES);
    EXPECT_TRUE(waitUntil([&] { return delegate.messages().size() == LINES; }));
}

}  // namespace
}  // namespace corvane::test
