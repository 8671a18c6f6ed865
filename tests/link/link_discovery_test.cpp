// Discovery and the passes that do not read: what each pass traces and tells
// the observer, run one pass at a time on the test thread.
#include <cerrno>
#include <cstring>

#include "link/wren_interface.h"
#include "tests/link/link_fixture.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

// The texts RecordingDelegate writes for a state report: the port name follows only when one is
// given, so a false report has no suffix.
const std::string TRUE_LINE = "delegate: interfaceState true ttyACM0";
const std::string FALSE_LINE = "delegate: interfaceState false";

// Unlike the other tests here, this one runs the link on a LinkRunner thread, because with no
// input from the dongle the pass stays in its read loop and would hold the test thread.
TEST_F(LinkTest, DongleAtStartIsOpenedOnTheFirstPassWithoutAFalseBeforeIt) {
    plugIn();
    std::optional<std::string> nameSeen;
    delegate.onState = [&](bool enabled, const std::optional<std::string>&) {
        if (!enabled) return;
        // The owner reads the name and sends its first query from here: the
        // port is open for writing and the port lock is not held.
        nameSeen = link->port_name();
        link->sendMsg(WrenMessage(true, "VR", std::nullopt));
    };
    startLink();

    EXPECT_NE(dongle->readUntil("BC:VR\r\n", 20s).find("BC:VR\r\n"), std::string::npos);
    // The empty line is the last of the five compared below. Seeing the query arrive at the dongle
    // does not prove that it is traced yet, so the test waits for it before copying the lines.
    ASSERT_TRUE(waitForCount(""));
    const Lines all = lines();
    // Stops the test before begin() + 5 could run past the end of a shorter list. Only the first
    // five lines are compared, as the link thread is still running and may add more.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(Lines(all.begin(), all.begin() + 5), (Lines{listLine({DONGLE_HWID}), "monitor_port: try open ttyACM0",
                                                          TRUE_LINE, "WrenInterface: send BC:VR", ""}));
    EXPECT_EQ(nameSeen, "ttyACM0");
    EXPECT_EQ(facility.openedPaths(), Lines{"/dev/ttyACM0"});
    const auto settings = facility.lastSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->baudRate, 921600);
    EXPECT_EQ(settings->dataBits, 8);
    EXPECT_EQ(settings->stopBits, 1);
    EXPECT_EQ(settings->readTimeout, timings.readTimeout);
}

// `name` is the name as listed, `path` what the facility must be asked to open for it: ttyACM0
// becomes /dev/ttyACM0, while on Windows COM7 stays COM7.
struct PathCase {
    std::string title;
    Platform platform;
    std::string name;
    std::string path;
};
// googletest finds this by argument lookup and shows the title in its output instead of the raw
// bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.title; }

class LinkPathTest : public LinkTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LinkPathTest, OpensThePlatformsPathOfTheListedName) {
    // The platform is fixed when a link is constructed, so the link that the fixture built for
    // Platform::Other is replaced.
    makeLink(timings, GetParam().platform);
    plugIn(GetParam().name);
    EXPECT_TRUE(link->monitor_port());
    EXPECT_EQ(facility.openedPaths(), Lines{GetParam().path});
    EXPECT_EQ(link->port_name(), GetParam().name);
    EXPECT_TRUE(link->port_opened());
}

INSTANTIATE_TEST_SUITE_P(Platforms, LinkPathTest,
                         ::testing::Values(PathCase{"Linux", Platform::Other, "ttyACM0", "/dev/ttyACM0"},
                                           PathCase{"MacOS", Platform::MacOS, "cu.usbmodem14101",
                                                    "/dev/cu.usbmodem14101"},
                                           PathCase{"Windows", Platform::Windows, "COM7", "COM7"}),
                         [](const auto& info) { return info.param.title; });

// The listed device has another VID:PID, so the traced list is empty and its path is not opened.
// The false state is reported in each pass, not just on a change: two passes give eight lines.
TEST_F(LinkTest, WithoutADongleEveryPassListsNothingResetsAndReportsFalse) {
    facility.registerPort("ttyUSB0", "USB VID:PID=1A86:7523 SER=QTX748", "/dev/null");
    link->runOnce();
    link->runOnce();
    const Lines pass{"[]", "WrenInterface: reset", FALSE_LINE, "sleep for 1 second"};
    Lines expected = pass;
    // Copies from `pass`, since a vector must not be given a range of its own elements to insert.
    expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(lines(), expected);
    EXPECT_TRUE(facility.openedPaths().empty());
    EXPECT_EQ(link->port_name(), std::nullopt);
}

// First means order of listing, not of name: ttyACM1 is registered before ttyACM0 and wins.
// ttyUSB0 comes before both but does not match, so it is neither traced nor opened.
TEST_F(LinkTest, OfTwoMatchingPortsTheFirstListedIsOpened) {
    PtyPair second;
    const std::string otherHwid = "USB VID:PID=0A12:4007 SER=QTX748-0002";
    facility.registerPort("ttyUSB0", "USB VID:PID=1A86:7523", "/dev/null");
    plugIn("ttyACM1");
    facility.registerPort("ttyACM0", otherHwid, second.slavePath());

    EXPECT_TRUE(link->monitor_port());
    EXPECT_EQ(lines(), (Lines{listLine({DONGLE_HWID, otherHwid}), "monitor_port: try open ttyACM1",
                              "delegate: interfaceState true ttyACM1"}));
    EXPECT_EQ(facility.openedPaths(), Lines{"/dev/ttyACM1"});
    // Shows that the opened port really leads to the first dongle's terminal and not to `second`.
    link->sendMsg(WrenMessage(true, "IQ", std::nullopt));
    EXPECT_EQ(dongle->readUntil("\r\n", 20s), "BC:IQ\r\n");
}

// Hands the fixture's protected members to the `arrange` functions, which are written outside the
// fixture class. It holds references, so it must not outlive the test that fills it.
struct Parts {
    PtyFacility& facility;
    RecordingDelegate& delegate;
    WrenInterface& link;
    PtyPair& dongle;
};

struct FailedPassCase {
    std::string title;
    // Called once, before the first of the two passes, so what it sets up must still hold in the
    // second.
    std::function<void(Parts&)> arrange;
    Lines pass;
    // The observer's openFailure line of the first pass, just before its first
    // reset; told once, so not again in the next pass. Empty: none.
    std::string firstPassFailure = {};
};
void PrintTo(const FailedPassCase& c, std::ostream* os) { *os << c.title; }

class LinkFailedPassTest : public LinkTest, public ::testing::WithParamInterface<FailedPassCase> {};

// Each such pass ends without a port; the next pass tries again the same way.
TEST_P(LinkFailedPassTest, IsTracedResetAndRetriedOnTheNextPass) {
    Parts parts{facility, delegate, *link, *dongle};
    GetParam().arrange(parts);
    link->runOnce();
    Lines first = GetParam().pass;
    if (!GetParam().firstPassFailure.empty()) {
        // For PortCannotBeOpened the first reset is at index 3 of eight lines, so the failure goes
        // between the system's error text and that reset, making nine.
        first.insert(std::find(first.begin(), first.end(), "WrenInterface: reset"), GetParam().firstPassFailure);
    }
    EXPECT_EQ(lines(), first);
    rec.clear();
    link->runOnce();
    EXPECT_EQ(lines(), GetParam().pass);
    EXPECT_FALSE(link->port_opened());
}

// A pass that fails after listing a port resets twice, once for the failure and once for ending
// without a port. The passes that list nothing reset once. "close port" follows a reset only where
// a port was open, which here is the first reset of ObserverRaisesOnOpen.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFailedPassTest,
    ::testing::Values(
        FailedPassCase{"PortCannotBeOpened",
                       [](Parts& p) { p.facility.registerPort("ttyACM0", DONGLE_HWID, "/nonexistent/pts/99"); },
                       {"['" + DONGLE_HWID + "']", "monitor_port: try open ttyACM0",
                        "could not open port /dev/ttyACM0: " + std::string(std::strerror(ENOENT)),
                        "WrenInterface: reset", FALSE_LINE, "WrenInterface: reset", FALSE_LINE, "sleep for 1 second"},
                       "delegate: openFailure other"},
        FailedPassCase{"ObserverRaisesOnOpen",
                       [](Parts& p) {
                           // A real terminal path, so that the open succeeds and the observer is
                           // reached. No openFailure is expected, because the open itself did not
                           // fail.
                           p.facility.registerPort("ttyACM0", DONGLE_HWID, p.dongle.slavePath());
                           p.delegate.onState = [](bool enabled, const std::optional<std::string>&) {
                               // The delegate writes its line before it calls the hook, so the
                               // true state is traced although the hook throws. The false reports
                               // of the resets pass through the same hook and must not throw.
                               if (enabled) throw std::runtime_error("observer refused the port");
                           };
                       },
                       {"['" + DONGLE_HWID + "']", "monitor_port: try open ttyACM0", TRUE_LINE,
                        "observer refused the port", "WrenInterface: reset", "WrenInterface: close port", FALSE_LINE,
                        "WrenInterface: reset", FALSE_LINE, "sleep for 1 second"}},
        FailedPassCase{"ListingRaises",
                       [](Parts& p) { p.facility.setListError("listing failed"); },
                       {"listing failed", "WrenInterface: reset", FALSE_LINE, "sleep for 1 second"}},
        FailedPassCase{"Asleep",
                       [](Parts& p) {
                           // The dongle is present, so the missing list line can only come from
                           // the sleep flag.
                           p.facility.registerPort("ttyACM0", DONGLE_HWID, p.dongle.slavePath());
                           p.link.setSleep(true);
                       },
                       {"WrenInterface: reset", FALSE_LINE, "sleep for 1 second"}}),
    [](const auto& info) { return info.param.title; });

TEST_F(LinkTest, AsleepNothingIsListed) {
    plugIn();
    link->setSleep(true);
    // Called directly, without runOnce(), so the reset, false state and sleep lines of a whole
    // pass do not appear. The call count shows that listing is skipped, not merely left untraced.
    EXPECT_FALSE(link->monitor_port());
    EXPECT_EQ(facility.listCalls(), 0u);
    EXPECT_TRUE(lines().empty());
}

// A line the parser turns into nothing ends the read loop with the port still
// open: the next pass closes it, the one after opens it again.
TEST_F(LinkTest, EmptyLineLeadsToCloseOnTheNextPassAndReopenOnTheOneAfter) {
    plugIn();
    const Lines opened{listLine({DONGLE_HWID}), "monitor_port: try open ttyACM0", TRUE_LINE,
                       "WrenInterface: got some msgs", "sleep for 1 second"};
    // Written before the pass, so the line is already waiting when the port opens. Without it the
    // read loop would have nothing to end it and runOnce() would hold the test thread.
    dongle->write("\r\n");
    link->runOnce();
    EXPECT_EQ(lines(), opened);
    EXPECT_TRUE(link->port_opened());

    rec.clear();
    link->runOnce();
    // The dongle is still listed, yet there is no "try open" line: this pass only closes, with a
    // single reset. It reads nothing, so no input was written for it.
    EXPECT_EQ(lines(), (Lines{listLine({DONGLE_HWID}), "WrenInterface: reset", "WrenInterface: close port", FALSE_LINE,
                              "sleep for 1 second"}));
    EXPECT_FALSE(link->port_opened());

    rec.clear();
    dongle->write("\r\n");
    link->runOnce();
    EXPECT_EQ(lines(), opened);
    // "got some msgs" is traced even for the empty line, but no message reaches the observer.
    // Three passes make two opens.
    EXPECT_TRUE(delegate.messages().empty());
    EXPECT_EQ(facility.openedPaths(), (Lines{"/dev/ttyACM0", "/dev/ttyACM0"}));
}

// `lose` runs between two passes, while the port is open. `firstLine` is what the listing then
// traces: "[]" for an empty list, or the error's text.
struct LostListingCase {
    std::string title;
    std::function<void(PtyFacility&)> lose;
    std::string firstLine;
};
void PrintTo(const LostListingCase& c, std::ostream* os) { *os << c.title; }

class LinkLostListingTest : public LinkTest, public ::testing::WithParamInterface<LostListingCase> {};

// A port left open by the end of a read loop that is no longer listed is closed.
TEST_P(LinkLostListingTest, PortMarkedOpenButNoLongerListedIsClosed) {
    plugIn();
    dongle->write("\r\n");
    link->runOnce();
    // The rest means nothing unless the first pass left the port open.
    ASSERT_TRUE(link->port_opened());
    rec.clear();

    GetParam().lose(facility);
    link->runOnce();
    // Both ways of losing the listing end alike. The first reset closes the port and the second
    // finds nothing left to close, but each reports false. With no port open, a listing error
    // gives one reset and no "no port exists" line, as in LinkFailedPassTest.
    EXPECT_EQ(lines(), (Lines{GetParam().firstLine, "monitor_port: no port exists", "WrenInterface: reset",
                              "WrenInterface: close port", FALSE_LINE, "WrenInterface: reset", FALSE_LINE,
                              "sleep for 1 second"}));
    // The name outlives the close, so port_name() does not tell whether a port is open;
    // port_opened() does. It is empty as long as no port has been found.
    EXPECT_EQ(link->port_name(), "ttyACM0");
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkLostListingTest,
                         ::testing::Values(LostListingCase{"Unplugged", [](PtyFacility& f) { f.clearPorts(); }, "[]"},
                                           LostListingCase{"ListingRaises",
                                                           [](PtyFacility& f) { f.setListError("listing failed"); },
                                                           "listing failed"}),
                         [](const auto& info) { return info.param.title; });

}  // namespace
}  // namespace corvane::test
