// The link's waits: the read loop waits on the port until input comes or it
// is woken, a burst is read whole and in order, quitting parks the link
// thread, and without a dongle the passes come exactly one monitor pause
// apart. (Waking by the sleep flag and by a hang-up: link_read_test.)
#include <condition_variable>
#include <cstdio>

#include "tests/link/link_fixture.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

const std::string TRUE_LINE = "delegate: interfaceState true ttyACM0";
const std::string FALSE_LINE = "delegate: interfaceState false";

TEST_F(LinkTest, BurstWrittenAtOnceIsReadWholeLineByLineAndInOrder) {
    constexpr int COUNT = 3000;
    std::vector<std::string> sent;
    Bytes burst;
    for (int i = 0; i < COUNT; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "AC=06,%02X,%04X\r\n", i % 256, i);
        sent.push_back(line);
        burst += line;
    }
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    // More than the terminal holds: the writer blocks until the link reads.
    std::thread writer([&] { dongle->write(burst); });
    const bool all = waitUntil([&] { return delegate.messages().size() >= COUNT; });
    writer.join();
    ASSERT_TRUE(all) << delegate.messages().size() << " of " << COUNT;

    std::vector<std::string> received;
    for (const MessagePtr& m : delegate.messages()) received.push_back(m->bytes);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(count("WrenInterface: got some msgs"), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
}

// Quitting, as the process does when it ends, wakes the wait: the read loop
// ends without a reset or trace, the port is left to the process, and the
// link thread parks.
TEST_F(LinkTest, QuitWakesTheWaitAndParksTheLinkThreadWithoutAnotherLine) {
    TracingWaits waits;
    makeLink(timings, Platform::Other, waits);
    plugIn();
    RunThread run(*link);
    ASSERT_TRUE(waitForCount("wait for input"));

    link->quit();
    const bool parked = waitUntil([&] { return run.ended(); });
    if (!parked) dongle->closeMaster();  // lets a wait that was not woken end, so that the thread joins
    ASSERT_TRUE(parked);
    dongle->write("ZZ=01\r\n");

    EXPECT_EQ(linesAfter(lines(), TRUE_LINE, 10), (Lines{"wait for input", "park"}));
    EXPECT_TRUE(delegate.messages().empty());
    EXPECT_TRUE(link->port_opened());
    link->sendMsg(WrenMessage(true, "VR", std::nullopt));  // the port still takes frames
    EXPECT_EQ(dongle->readUntil("\r\n", 20s), "BC:VR\r\n");
}

// Lists nothing and counts its listings; from the `limit`-th on it blocks for
// good, so that a link that never pauses parks there instead of spinning.
class EmptyFacility : public SerialFacility {
public:
    explicit EmptyFacility(std::size_t limit) : limit_(limit) {}

    std::vector<PortInfo> listPorts(const std::string&) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++calls_ >= limit_) never_.wait(lock, [] { return false; });
        return {};
    }
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings&) override {
        throw SerialError("no port " + path);
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable never_;
    std::size_t calls_ = 0;
};

// Without a dongle, every pass of run() ends in exactly one pause of the
// monitor's length: a loop that pauses only after finding a port would spin,
// and one that pauses twice would be half as fast.
TEST(LinkRhythm, WithoutADongleThePassesComeExactlyOneMonitorPauseApart) {
    constexpr std::size_t PASSES = 5;
    diag::Recorder rec;
    // Held on the heap: a link that never pauses never ends, and is left to the process.
    auto* facility = new EmptyFacility(PASSES * 4);
    auto* delegate = new RecordingDelegate;
    auto* waits = new TracingWaits(false, PASSES);
    auto* link = new WrenInterface(*delegate, *facility, LinkTimings{}, Platform::Other, *waits);
    auto* run = new RunThread(*link);
    const bool ended = waitUntil([&] { return run->ended() || facility->calls() >= PASSES * 4; });
    if (!run->ended()) {
        run->abandon();
        FAIL() << facility->calls() << " passes without their pauses: " << ::testing::PrintToString(rec.lines());
    }
    ASSERT_TRUE(ended);
    delete run;

    const Lines pass{"[]", "WrenInterface: reset", FALSE_LINE, "sleep for 1 second", "pause 1000 ms"};
    Lines expected;
    for (std::size_t i = 0; i < PASSES; ++i) expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(rec.lines(), expected);
    EXPECT_EQ(facility->calls(), PASSES);
    delete link;
    delete waits;
    delete delegate;
    delete facility;
}

}  // namespace
}  // namespace corvane::test
