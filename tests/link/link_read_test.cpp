// The read loop on a running link thread: lines into messages, and what ends
// the loop (a hang-up, a raising parser or observer, sleep).
#include "protocol/wren_parser.h"
#include "tests/link/link_fixture.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

const std::string TRUE_LINE = "delegate: interfaceState true ttyACM0";
const std::string FALSE_LINE = "delegate: interfaceState false";

std::vector<std::string> headers(const std::vector<MessagePtr>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m->header);
    return out;
}

TEST_F(LinkTest, EachLineBecomesOneMessageInOrder) {
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    dongle->write("ZZ=01\r\nOK\r\nAB=xyz\r\n");
    ASSERT_TRUE(waitUntil([&] { return delegate.messages().size() >= 3; }));

    EXPECT_EQ(headers(delegate.messages()), (Lines{"~~", "OK", "~~"}));
    EXPECT_EQ(linesAfter(lines(), TRUE_LINE, 6),
              (Lines{"WrenInterface: got some msgs", "delegate: handleMessage ~~", "WrenInterface: got some msgs",
                     "WrenParser: create a OK message", "delegate: handleMessage OK", "WrenInterface: got some msgs"}));
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
}

// A line whose CR LF does not come within the read time-out is taken as it
// is, and its last two bytes are dropped all the same.
TEST_F(LinkTest, LineWithoutTerminatorIsTakenAfterTheTimeoutLessItsLastTwoBytes) {
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    dongle->write("OKXY");
    ASSERT_TRUE(waitUntil([&] { return !delegate.messages().empty(); }));
    EXPECT_EQ(delegate.messages().front()->header, "OK");

    // The loop goes on reading.
    dongle->write("ZZ=02\r\n");
    ASSERT_TRUE(waitUntil([&] { return delegate.messages().size() >= 2; }));
    EXPECT_EQ(delegate.messages()[1]->header, "~~");
    EXPECT_EQ(count("WrenInterface: reset"), 0u);
}

struct RaiseCase {
    std::string title;
    Bytes line;
    bool observerRaises;
};
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.title; }

class LinkRaiseTest : public LinkTest, public ::testing::WithParamInterface<RaiseCase> {};

// An error in the read loop is traced and resets at once; the next pass opens
// the port again and reading goes on.
TEST_P(LinkRaiseTest, IsTracedResetAndThePortReopenedOnTheNextPass) {
    std::string error;
    if (GetParam().observerRaises) {
        error = "observer failed";
        auto raised = std::make_shared<std::atomic<bool>>(false);
        delegate.onMessage = [raised](const MessagePtr&) {
            if (!raised->exchange(true)) throw std::runtime_error("observer failed");
        };
    } else {
        const Bytes withoutEnd = GetParam().line.substr(0, GetParam().line.size() - 2);
        try {
            WrenParser().run(withoutEnd);
            FAIL() << "the parser accepted the line";
        } catch (const ParseError& e) {
            error = e.what();
        }
    }
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    dongle->write(GetParam().line);
    ASSERT_TRUE(waitForCount(TRUE_LINE, 2));

    Lines expected{"WrenInterface: got some msgs"};
    if (GetParam().observerRaises) expected.push_back("delegate: handleMessage ~~");
    expected.insert(expected.end(),
                    {error, "WrenInterface: reset", "WrenInterface: close port", FALSE_LINE, "sleep for 1 second",
                     listLine({DONGLE_HWID}), "monitor_port: try open ttyACM0", TRUE_LINE});
    EXPECT_EQ(linesAfter(lines(), TRUE_LINE, expected.size()), expected);

    const std::size_t before = delegate.messages().size();
    dongle->write("ZZ=02\r\n");
    ASSERT_TRUE(waitUntil([&] { return delegate.messages().size() > before; }));
    EXPECT_EQ(count("WrenInterface: reset"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRaiseTest,
                         ::testing::Values(RaiseCase{"ObserverRaises", "ZZ=01\r\n", true},
                                           RaiseCase{"ParserRaises", "\xFF\xFE=01\r\n", false}),
                         [](const auto& info) { return info.param.title; });

struct UnplugCase {
    std::string title;
    bool midLine;
};
void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.title; }

class LinkUnplugTest : public LinkTest, public ::testing::WithParamInterface<UnplugCase> {};

// Unplugging raises from the wait for input or from the read under way: one reset
// at once that closes the port, then one reset a pass until the dongle is back.
TEST_P(LinkUnplugTest, ResetsAtOnceThenOncePerPassUntilTheDongleIsBack) {
    // With a long read time-out only hang-up detection can end a read under way in time.
    makeLink({20ms, 60s});
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    if (GetParam().midLine) {
        dongle->write("ZZ=0");
        ASSERT_TRUE(waitForCount("WrenInterface: got some msgs"));
    }
    facility.clearPorts();
    dongle->closeMaster();
    ASSERT_TRUE(waitForCount(FALSE_LINE, 3));

    const Lines all = lines();
    const Lines afterOpen = linesAfter(all, TRUE_LINE, all.size());
    const std::size_t skip = GetParam().midLine ? 1 : 0;
    ASSERT_GE(afterOpen.size(), skip + 12);
    const std::string& error = afterOpen[skip];
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.rfind("WrenInterface", 0), std::string::npos) << error;
    const Lines pass{"[]", "WrenInterface: reset", FALSE_LINE, "sleep for 1 second"};
    Lines expected{"WrenInterface: reset", "WrenInterface: close port", FALSE_LINE, "sleep for 1 second"};
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(Lines(afterOpen.begin() + static_cast<std::ptrdiff_t>(skip) + 1,
                    afterOpen.begin() + static_cast<std::ptrdiff_t>(skip) + 13),
              expected);
    EXPECT_EQ(count("WrenInterface: close port"), 1u);
    EXPECT_TRUE(delegate.messages().empty());
    EXPECT_FALSE(link->port_opened());
    EXPECT_EQ(link->port_name(), "ttyACM0");

    dongle = std::make_unique<PtyPair>();
    plugIn();
    ASSERT_TRUE(waitForCount(TRUE_LINE, 2));
    dongle->write("ZZ=01\r\n");
    EXPECT_TRUE(waitUntil([&] { return delegate.messages().size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkUnplugTest,
                         ::testing::Values(UnplugCase{"WhileWaiting", false}, UnplugCase{"WhileReadingALine", true}),
                         [](const auto& info) { return info.param.title; });

// Asleep, the link drops its port, lists nothing and resets every pass;
// awake again it opens the port on the next pass.
TEST_F(LinkTest, SleepEndsReadingAndKeepsThePortClosedUntilCleared) {
    plugIn();
    startLink();
    ASSERT_TRUE(waitForCount(TRUE_LINE));
    link->setSleep(true);
    ASSERT_TRUE(waitForCount(FALSE_LINE, 3));
    const std::size_t listed = facility.listCalls();
    ASSERT_TRUE(waitForCount(FALSE_LINE, 4));
    EXPECT_EQ(facility.listCalls(), listed);

    // The read loop ends with the pass; the passes after it close the port and reset.
    const Lines pass{"WrenInterface: reset", FALSE_LINE, "sleep for 1 second"};
    Lines expected{"sleep for 1 second", "WrenInterface: reset", "WrenInterface: close port", FALSE_LINE,
                   "sleep for 1 second"};
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(linesAfter(lines(), TRUE_LINE, expected.size()), expected);

    link->setSleep(false);
    ASSERT_TRUE(waitForCount(TRUE_LINE, 2));
    dongle->write("ZZ=01\r\n");
    EXPECT_TRUE(waitUntil([&] { return delegate.messages().size() == 1; }));
}

}  // namespace
}  // namespace corvane::test
