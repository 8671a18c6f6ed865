// Writing command frames: what reaches the port, what is traced, and when
// nothing is written at all.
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

// A failed write is traced and changes nothing else.
TEST_F(LinkTest, WriteErrorIsTracedWithoutAReset) {
    plugIn();
    ASSERT_TRUE(link->monitor_port());
    dongle->closeMaster();
    rec.clear();
    link->sendMsg(WrenMessage(true, "VR", std::nullopt));

    const Lines all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "WrenInterface: send BC:VR");
    EXPECT_EQ(all[1], "");
    EXPECT_FALSE(all[2].empty());
    EXPECT_TRUE(link->port_opened());
}

// A device that stops taking bytes: a frame it cannot take within the write
// limit raises in the facility, which the link traces like any write error;
// the port stays open and is still read, and the next send is bounded too.
// (The pty's buffer fills because its dongle end never reads.)
TEST_F(LinkTest, WriteTheDeviceDoesNotTakeEndsAfterTheLimitWithoutAReset) {
    makeLink({20ms, 200ms, 3000ms, 100ms});
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount("delegate: interfaceState true ttyACM0"));
    const WrenMessage huge(true, "BN", std::string(1 << 20, 'x'));  // far more than the pty's buffer holds
    std::atomic<int> sent{0};
    std::thread sender([&] {
        link->sendMsg(huge);
        ++sent;
        link->sendMsg(huge);
        ++sent;
    });
    const bool returned = waitUntil([&] { return sent == 2; });
    if (!returned) {
        dongle->closeMaster();  // frees the sender, so that the test can end
        sender.join();
        FAIL() << "a send to a device that takes nothing did not return";
    }
    sender.join();

    const Lines errors = [&] {
        Lines out;
        for (const auto& line : lines()) {
            if (line.rfind("write failed: the device took ", 0) == 0) out.push_back(line);
        }
        return out;
    }();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(lines());
    for (const std::string& error : errors) {
        EXPECT_NE(error.find(" of " + std::to_string(huge.bytes.size()) + " bytes in 100 ms"), std::string::npos)
            << error;
    }
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
    EXPECT_TRUE(link->port_opened());
    dongle->write("ST=01\r\n");  // still read
    EXPECT_TRUE(waitForCount("delegate: handleMessage ST"));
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
