// An answer the owner awaits (awaitAnswer) that does not come within the
// limit: the link traces it and resets, as after a read error, and the next
// pass opens the port again. The clock is the test's: no real waiting.
#include "tests/link/link_fixture.h"
#include "tests/support/stepped_clock_waits.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

const std::string TRUE_LINE = "delegate: interfaceState true ttyACM0";
const std::string NO_ANSWER = "WrenInterface: no answer to BC:VR within 3000 ms";
const WrenMessage VR_QUERY(true, "VR", std::nullopt);

class LinkAnswerTest : public LinkTest {
protected:
    LinkAnswerTest() {
        makeLink({20ms, 200ms}, Platform::Other, waits);
        // The owner's part: the query goes out, and its answer is awaited, each time the port opens.
        delegate.onState = [this](bool enabled, const std::optional<std::string>&) {
            if (!enabled) return;
            link->sendMsg(VR_QUERY);
            link->awaitAnswer(VR_QUERY);
        };
        plugIn();
    }
    // The link's thread ends before the waits it uses go.
    ~LinkAnswerTest() override { runner.reset(); }
    // Starts the link and waits until it waits, with the VR answer due, for the `n`-th time.
    void startAndAwait(std::size_t n = 1) {
        if (!runner) startLink();
        ASSERT_TRUE(waits.waitForTimedWaits(n));
    }

    SteppedClockWaits waits;
};

TEST_F(LinkAnswerTest, NoAnswerWithinTheLimitResetsAndTheNextPassOpensAgain) {
    startAndAwait();
    // Taken before the reset, which drops what the dongle has not read.
    ASSERT_EQ(dongle->readUntil("BC:VR\r\n", 20s), "BC:VR\r\n");
    waits.advance(2999ms);  // not yet: the link waits on
    ASSERT_TRUE(waits.waitForTimedWaits(2));
    EXPECT_EQ(count(NO_ANSWER), 0u);

    waits.advance(1ms);
    ASSERT_TRUE(waitForCount(TRUE_LINE, 2));
    EXPECT_EQ(linesAfter(lines(), NO_ANSWER, 5),
              (Lines{"WrenInterface: reset", "WrenInterface: close port", "delegate: interfaceState false",
                     "sleep for 1 second", "['" + DONGLE_HWID + "']"}));
    EXPECT_EQ(count(NO_ANSWER), 1u);
    EXPECT_EQ(dongle->readUntil("BC:VR\r\n", 20s), "BC:VR\r\n");  // asked again
}

TEST_F(LinkAnswerTest, AnswerInTimeEndsTheLimit) {
    delegate.onMessage = [this](const MessagePtr&) { link->answered(); };
    startAndAwait();
    dongle->write("VR=2.1.5b\r\n");
    ASSERT_TRUE(waitForCount("delegate: handleMessage VR"));
    waits.advance(10s);
    // An idle link waits without a limit again: nothing times out, however long.
    dongle->write("ST=01\r\n");
    ASSERT_TRUE(waitForCount("delegate: handleMessage ST"));
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
    EXPECT_EQ(waits.timedWaits(), 1u);
}

// Lines that are not the answer do not put the limit off: once it has passed,
// the link does not read the next line first.
TEST_F(LinkAnswerTest, LinesThatAreNotTheAnswerDoNotPutTheLimitOff) {
    delegate.onMessage = [this](const MessagePtr& message) {
        if (message->header == "ST") waits.advance(3s);
    };
    startAndAwait();
    dongle->write("ST=01\r\nLA=00\r\nAC=03\r\n");
    ASSERT_TRUE(waitForCount(NO_ANSWER));
    EXPECT_EQ(count("delegate: handleMessage ST"), 1u);
    EXPECT_EQ(count("delegate: handleMessage LA"), 0u);
}

// A reset forgets the answer awaited: the port opened next starts afresh.
TEST_F(LinkAnswerTest, ResetForgetsTheAnswerAwaited) {
    delegate.onState = [this](bool enabled, const std::optional<std::string>&) {
        if (enabled && count(TRUE_LINE) == 1) link->awaitAnswer(VR_QUERY);
    };
    startAndAwait();
    dongle->closeMaster();  // unplugged: the wait raises, and the link resets
    facility.unregisterPort(PORT);
    ASSERT_TRUE(waitForCount("WrenInterface: close port"));
    dongle = std::make_unique<PtyPair>();
    plugIn();
    ASSERT_TRUE(waitForCount(TRUE_LINE, 2));
    waits.advance(10s);
    dongle->write("ST=01\r\n");
    ASSERT_TRUE(waitForCount("delegate: handleMessage ST"));
    EXPECT_EQ(count("WrenInterface: no answer to BC:VR within 3000 ms"), 0u);
}

// Awaiting an answer while no port is open does nothing.
TEST_F(LinkAnswerTest, AwaitingWithoutAPortDoesNothing) {
    link->awaitAnswer(VR_QUERY);
    delegate.onState = {};
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    waits.advance(10s);
    dongle->write("ST=01\r\n");
    ASSERT_TRUE(waitForCount("delegate: handleMessage ST"));
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
}

}  // namespace
}  // namespace corvane::test
