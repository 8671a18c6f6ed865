// The state machine driving the real link over a pseudo-terminal against the
// simulated dongle. The link's passes run on a thread of their own, as on the
// link thread; the test thread plays the GUI thread and drains the posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "statemachine/wren_state_machine.h"
#include "tests/statemachine/recording.h"
#include "tests/support/pty_facility.h"
#include "tests/support/stepped_clock_waits.h"
#include "tools/sim/dongle_sim.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using sim::DongleSim;
using sim::DongleState;
using sim::SimDevice;
using Texts = std::vector<std::string>;

constexpr const char* PORT = "ttyACM0";
const std::string HWID = "USB VID:PID=0A12:4007 SER=QTX748-0042 PRODUCT=Brisco Dongle";
constexpr auto DEADLINE = 20s;
const LinkTimings TIMINGS{20ms, 200ms};

template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds timeout = DEADLINE) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The simulator behind a pty facility that lists it as the dongle while it is plugged in.
struct Dongle {
    explicit Dongle(DongleState state) : sim(std::move(state)) {
        sim.setLogSink({});
        sim.setPlugListener([this](const std::string& path) {
            if (path.empty()) {
                facility.unregisterPort(PORT);
            } else {
                facility.registerPort(PORT, HWID, path);
            }
        });
        sim.start();
    }
    ~Dongle() {
        sim.stop();
        sim.setPlugListener({});
    }

    PtyFacility facility;
    DongleSim sim;
};

// One state machine on the simulated dongle, its observer, its post queue and its link thread.
struct Rig {
    explicit Rig(DongleState state = {}, LinkWaits& waits = systemLinkWaits())
        : dongle(std::move(state)), sm{delegate, poster, dongle.facility, TIMINGS, Platform::Other, waits} {}
    ~Rig() {
        if (!linkThread.joinable()) return;
        stop = true;
        sm.link().setSleep(true);  // ends a read loop at its next test
        linkThread.join();
    }

    // Starts the link's passes; observer hooks must be set before.
    void start() {
        linkThread = std::thread([this] {
            while (!stop) sm.link().runOnce();
        });
    }
    bool connected() {
        return waitUntil([&] { return sm.state() == WrenStateMachine::CONNECTED; });
    }
    // Starts and waits for the end of the bring-up; drains its reports and forgets them and the commands.
    void bringUp() {
        start();
        ASSERT_TRUE(connected());
        poster.drain();
        delegate.take();
        dongle.sim.clearCommands();
    }
    // Drains the posts, as the GUI thread would, until `done` holds.
    template <class Pred>
    bool drainUntil(Pred done) {
        return waitUntil([&] {
            poster.drain();
            return done();
        });
    }
    // Waits until the state machine has handled `n` messages with `header` in all.
    bool handled(const std::string& header, std::size_t n = 1) {
        return waitUntil([&] { return trace.count("WrenStateMachine: handleMessage " + header) >= n; });
    }
    Texts calls() {
        poster.drain();
        return delegate.take();
    }

    diag::Recorder trace;  // first: outlives the link thread
    Dongle dongle;
    RecordingDelegate delegate;
    RecordingPoster poster;
    WrenStateMachine sm;
    std::atomic<bool> stop{false};
    std::thread linkThread;
};

const Texts BRING_UP_QUERIES{"BC:VR", "BC:AM", "BC:ST", "BC:LA", "BC:LF",
                             "BC:BM", "BC:BN", "BC:FN", "BC:FT", "BC:AC"};

TEST(StateMachineOverLink, BringUpAsksTheTenQueriesAndReportsEachAnswer) {
    DongleState state;
    state.version = "2.1.5b";
    state.audioMode = 1;
    state.sourceState = 5;
    state.leAudioState = 3;
    state.preferLea = 1;
    state.broadcastMode = 6;
    state.broadcastName = "Stage Left";
    state.feature = 5;
    state.codec = 0x0A, state.rssi = 0xB0, state.rate = 900;
    state.devices = {{"A0B1C2D3E4F5", "Kestrel Headphones"}, {"1C52D6E7F809", ""}};
    Rig rig(state);
    const auto testThread = std::this_thread::get_id();
    rig.delegate.onDeviceDetected = [&](bool) { diag::line("observer: deviceDetected"); };
    rig.start();
    ASSERT_TRUE(rig.connected());

    EXPECT_EQ(rig.dongle.sim.commands(), BRING_UP_QUERIES);
    ASSERT_TRUE(rig.drainUntil([&] { return rig.delegate.events().size() >= 12; }));
    const auto events = rig.delegate.events();
    Texts texts;
    for (const auto& e : events) texts.push_back(e.text);
    EXPECT_EQ(texts, (Texts{"deviceDetected 1 ttyACM0 2.1.5b", "audioMode 1", "sourceState 5", "leAudioState 3",
                            "preferLea 1", "broadcastMode 6", "broadcastName Stage Left",
                            "pairedDevices [Kestrel Headphones,No Name]", "led 1", "aptx 0", "gatt 1",
                            "codec 10,176,900"}));
    // The detection is called on the link thread; everything else runs where the posts are drained.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_NE(events[0].thread, testThread);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].thread, testThread) << events[i].text;

    // The AM query is written only once the observer's detection has returned.
    const auto lines = rig.trace.lines();
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("WrenStateMachine: handleMessage VR"), at("observer: deviceDetected"));
    EXPECT_LT(at("observer: deviceDetected"), at("WrenInterface: send BC:AM"));
    EXPECT_EQ(cacheText(rig.sm), "am=1 lf=1 bm=6 bn=Stage Left ft=5 src=5 sink=0 dev=[Kestrel Headphones,No Name]");
    EXPECT_EQ(lastCmdText(rig.sm), "none");
}

TEST(StateMachineOverLink, IndicationDuringBringUpIsIgnoredAndTheBringUpGoesOn) {
    DongleState state;
    state.sourceState = 1;
    state.leAudioState = 2;
    Rig rig(state);
    rig.dongle.sim.silence("LA", 1);  // the LA query stays unanswered for now
    rig.start();
    ASSERT_TRUE(rig.dongle.sim.waitForCommand("BC:LA", DEADLINE));
    ASSERT_TRUE(rig.handled("ST", 1));

    rig.dongle.sim.send("ST=04");
    ASSERT_TRUE(rig.handled("ST", 2));
    EXPECT_EQ(rig.sm.sourceState(), 1);
    EXPECT_EQ(rig.sm.state(), WrenStateMachine::INIT);

    ASSERT_TRUE(rig.dongle.sim.indicate("LA"));  // the late reply
    ASSERT_TRUE(rig.connected());
    EXPECT_EQ(rig.dongle.sim.commands(), BRING_UP_QUERIES);  // no list refresh from the ignored ST
    rig.poster.drain();
    EXPECT_EQ(rig.delegate.count("sourceState 1"), 1u);
    EXPECT_EQ(rig.delegate.count("sourceState 4"), 0u);
    EXPECT_EQ(rig.delegate.count("leAudioState 2"), 1u);
}

// A bring-up query that goes unanswered, or is answered with ER, would leave
// the bring-up waiting for ever: the link is reset, as after a line it cannot
// read, and the next pass brings the dongle up from the start. The clock is
// the test's own: the silent query's time runs out when the test says so.
TEST(StateMachineOverLink, BringUpQueryLostOrRefusedStartsTheBringUpAgain) {
    const struct {
        const char* what;
        std::function<void(DongleSim&)> misbehave;
        std::string trace;
    } cases[] = {
        {"silent", [](DongleSim& sim) { sim.silence("ST", 1); },
         "WrenInterface: no answer to BC:ST within 3000 ms"},
        {"ER", [](DongleSim& sim) { sim.refuse("LF", 2, 1); }, "WrenStateMachine: ER to the bring-up query BC:LF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedClockWaits waits;
        Rig rig({}, waits);
        c.misbehave(rig.dongle.sim);
        rig.start();
        if (std::string(c.what) == "silent") {
            ASSERT_TRUE(rig.dongle.sim.waitForCommand("BC:ST", DEADLINE));
            ASSERT_TRUE(waits.waitForWaiting());  // for the answer to ST
            const std::size_t waited = waits.timedWaits();
            waits.advance(2999ms);
            ASSERT_TRUE(waits.waitForTimedWaits(waited + 1));  // not yet: it waits on
            EXPECT_FALSE(rig.trace.contains(c.trace));
            waits.advance(1ms);
        }
        ASSERT_TRUE(rig.connected());

        const Texts queries = rig.dongle.sim.commands();
        const auto again = std::find(queries.begin() + 1, queries.end(), "BC:VR");
        EXPECT_EQ(Texts(again, queries.end()), BRING_UP_QUERIES) << ::testing::PrintToString(queries);
        const auto lines = rig.trace.lines();
        const auto at = std::find(lines.begin(), lines.end(), c.trace);
        ASSERT_NE(at, lines.end());
        EXPECT_EQ(Texts(at + 1, at + 4),
                  (Texts{"WrenInterface: reset", "WrenInterface: close port", "WrenStateMachine reset bypass"}));
        EXPECT_EQ(rig.trace.count("WrenInterface: reset"), 1u);
        rig.poster.drain();
        EXPECT_EQ(rig.delegate.count("deviceDetected 0 - -"), 1u);
        EXPECT_EQ(rig.delegate.count("deviceDetected 1 ttyACM0 2.1.5b"), 2u);
    }
}

// A dongle that stops reading while a long name goes out: the frame goes out
// only in part. The window shows the name it had, nothing is written behind
// the cut frame, and the link starts again; once the dongle reads again the
// rest of the cut frame never arrives, and the next command arrives whole.
TEST(StateMachineOverLink, CommandCutShortIsUndoneAndTheLinkStartsAgain) {
    Rig rig;
    rig.bringUp();
    rig.dongle.sim.setDeaf(true);
    rig.sm.setBroadcastName(std::string(1 << 20, 'x') + "TAIL");  // far more than the terminal holds
    ASSERT_TRUE(rig.drainUntil([&] { return rig.delegate.count("deviceDetected 0 - -") > 0; }));
    // The old name was posted by the setter itself, before the link thread could report the loss.
    const Texts calls = rig.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "broadcastName Brisco Broadcast"), calls.end())
        << ::testing::PrintToString(calls);
    rig.dongle.sim.setDeaf(false);

    ASSERT_TRUE(rig.connected());
    for (const auto& command : rig.dongle.sim.commands()) {
        EXPECT_EQ(command.find("TAIL"), std::string::npos) << command.size();
    }
    rig.dongle.sim.clearCommands();
    const std::size_t oks = rig.trace.count("WrenStateMachine: handleMessage OK");
    rig.sm.setAudioMode(2);
    ASSERT_TRUE(rig.handled("OK", oks + 1));
    EXPECT_EQ(rig.dongle.sim.commands(), Texts{"BC:AM=02"});
}

TEST(StateMachineOverLink, SourceStatesConnectedAndStreamingRefreshTheDeviceList) {
    Rig rig;
    rig.bringUp();
    auto& sim = rig.dongle.sim;

    sim.setSourceState(5);
    ASSERT_TRUE(sim.indicate("ST"));
    ASSERT_TRUE(rig.handled("ST", 2));

    sim.setDevices({{"AABBCCDDEEFF", "Kitchen"}});
    sim.setSourceState(4);
    ASSERT_TRUE(sim.indicate("ST"));
    ASSERT_TRUE(rig.drainUntil([&] { return rig.delegate.count("pairedDevices [Kitchen]") == 1; }));
    // Only ST 4 asked: ST 5 came before it and asked nothing.
    EXPECT_EQ(sim.commands(), Texts{"BC:FN"});

    sim.setDevices({{"AABBCCDDEEFF", "Kitchen"}, {"112233445566", "Garage"}});
    sim.setSourceState(6);
    ASSERT_TRUE(sim.indicate("ST"));
    ASSERT_TRUE(rig.drainUntil([&] { return rig.delegate.count("pairedDevices [Kitchen,Garage]") == 1; }));
    EXPECT_EQ(sim.commands(), (Texts{"BC:FN", "BC:FN"}));
    EXPECT_EQ(rig.calls(), (Texts{"sourceState 5", "sourceState 4", "pairedDevices [Kitchen]", "sourceState 6",
                                  "pairedDevices [Kitchen,Garage]"}));
    EXPECT_EQ(lastCmdText(rig.sm), "none");
}

// Each setter's frame as the dongle receives it, and what its OK and its ER do.
TEST(StateMachineOverLink, SetterFramesAndTheirConfirmations) {
    struct Case {
        const char* name;
        std::function<void(DongleState&)> given;
        std::function<void(WrenStateMachine&)> set;
        const char* frame;
        const char* ownTrace;  // the setter's own line, or nullptr
        const char* okCache;   // a part of the cache text after OK; nullptr: the cache is unchanged
        Texts okPosts;
        Texts erPosts;
    };
    const auto none = [](DongleState&) {};
    std::vector<SimDevice> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back({"A0B1C2D3E4" + std::to_string(10 + i), "D" + std::to_string(i)});
    const Case cases[] = {
        {"public 5->7", [](DongleState& s) { s.broadcastMode = 5; }, [](auto& sm) { sm.setPublicBroadcast(true); },
         "BC:BM=07", "setPublicBroadcast", "bm=7", {}, {"broadcastMode 5"}},
        {"high quality 7->3", [](DongleState& s) { s.broadcastMode = 7; },
         [](auto& sm) { sm.setBroadcastHighQuality(false); }, "BC:BM=03", "setBroadcastHighQuality", "bm=3", {},
         {"broadcastMode 7"}},
        {"encrypt 6->7", [](DongleState& s) { s.broadcastMode = 6; }, [](auto& sm) { sm.setBroadcastEncrypt(true); },
         "BC:BM=07", "setBroadcastEncrypt old: 0, new 1", "bm=7", {}, {"broadcastMode 6"}},
        {"LED 6->7", [](DongleState& s) { s.feature = 6; }, [](auto& sm) { sm.enableLed(1); }, "BC:FT=07", nullptr,
         "ft=7", {}, {"led 0", "aptx 1", "gatt 1"}},
        {"aptX off 7->5", [](DongleState& s) { s.feature = 7; }, [](auto& sm) { sm.enableAptxLossless(0); },
         "BC:FT=05", nullptr, "ft=5", {}, {"led 1", "aptx 1", "gatt 1"}},
        {"GATT on 1->5", [](DongleState& s) { s.feature = 1; }, [](auto& sm) { sm.enableGattClient(1); },
         "BC:FT=05", nullptr, "ft=5", {}, {"led 1", "aptx 0", "gatt 0"}},
        {"audio mode", none, [](auto& sm) { sm.setAudioMode(2); }, "BC:AM=02", nullptr, "am=2", {}, {"audioMode 0"}},
        {"prefer LE audio", none, [](auto& sm) { sm.setPreferLea(true); }, "BC:LF=01", nullptr, "lf=1", {},
         {"preferLea 0"}},
        {"name", none, [](auto& sm) { sm.setBroadcastName("Hall"); }, "BC:BN=Hall", nullptr, "bn=Hall ", {},
         {"broadcastName Brisco Broadcast"}},
        {"key", none, [](auto& sm) { sm.setBroadcastKey("s3cr3tK3y"); }, "BC:BE=s3cr3tK3y", nullptr, nullptr, {},
         {}},
        {"pairing on a sink", [](DongleState& s) { s.version = "AS1.0.2"; }, [](auto& sm) { sm.setNewPairing(); },
         "BC:MD=01", nullptr, nullptr, {}, {}},
        {"pairing", none, [](auto& sm) { sm.setNewPairing(); }, "BC:IQ", nullptr, nullptr, {}, {}},
        {"clear one", [&](DongleState& s) { s.devices = eleven; }, [](auto& sm) { sm.clearIndexedDevice(10); },
         "BC:CP=0A", nullptr, "dev=[]", {"pairedDevices []"}, {}},
        {"clear all", none, [](auto& sm) { sm.clearAllPairedDevices(); }, "BC:CP", nullptr, "dev=[]",
         {"pairedDevices []"}, {}},
        {"toggle", none, [](auto& sm) { sm.toggleConnection(1); }, "BC:TC=01", nullptr, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        for (bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ok ? " OK" : " ER"));
            DongleState state;
            c.given(state);
            Rig rig(state);
            rig.bringUp();
            const std::string header = std::string(c.frame).substr(3, 2);
            if (!ok) rig.dongle.sim.refuse(header, 1, 1);
            const std::string before = cacheText(rig.sm);
            rig.trace.clear();

            c.set(rig.sm);
            ASSERT_TRUE(rig.handled(ok ? "OK" : "ER"));
            EXPECT_EQ(rig.dongle.sim.commands(), Texts{c.frame});
            if (c.ownTrace) {
                const auto lines = rig.trace.lines();
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[0], c.ownTrace);
                EXPECT_EQ(lines[1].rfind("WrenInterface: send BC:" + header, 0), 0u) << lines[1];
            }
            for (const auto& line : rig.trace.lines()) EXPECT_EQ(line.find("s3cr3tK3y"), std::string::npos) << line;
            if (ok) {
                if (c.okCache) {
                    EXPECT_NE(cacheText(rig.sm).find(c.okCache), std::string::npos) << cacheText(rig.sm);
                } else {
                    EXPECT_EQ(cacheText(rig.sm), before);
                }
                EXPECT_EQ(rig.calls(), c.okPosts);
            } else {
                EXPECT_EQ(cacheText(rig.sm), before);
                EXPECT_EQ(rig.calls(), c.erPosts);
                EXPECT_EQ(lastCmdText(rig.sm), "none");
            }
        }
    }
}

TEST(StateMachineOverLink, OkTwiceAfterClearingEmptiesTheListTwice) {
    Rig rig;
    rig.bringUp();
    rig.sm.clearIndexedDevice(0);
    ASSERT_TRUE(rig.handled("OK"));
    rig.dongle.sim.send("OK");
    ASSERT_TRUE(rig.handled("OK", 2));
    EXPECT_EQ(rig.calls(), (Texts{"pairedDevices []", "pairedDevices []"}));
    EXPECT_EQ(lastCmdText(rig.sm), "BC:CP=00");
}

// A command the dongle leaves unanswered is settled by its own time-out on
// the link thread, with nothing else arriving: the window is shown the
// dongle's value again, the setting is read back, and a refresh asked for
// meanwhile goes out only after that; the late OK changes nothing.
TEST(StateMachineOverLink, AnUnansweredCommandIsSettledByItsOwnTimeOut) {
    SteppedClockWaits waits;
    Rig rig({}, waits);
    rig.bringUp();
    auto& sim = rig.dongle.sim;
    sim.silence("AM", 1);
    std::optional<CommandResult> heard;
    rig.sm.answerNextCommandTo([&](const CommandResult& result) { heard = result; });
    rig.sm.setAudioMode(1);
    ASSERT_TRUE(sim.waitForCommand("BC:AM=01", DEADLINE));
    sim.setSourceState(6);
    ASSERT_TRUE(sim.indicate("ST"));
    ASSERT_TRUE(rig.handled("ST", 2));
    ASSERT_TRUE(waits.waitForWaiting());
    const std::size_t waited = waits.timedWaits();
    waits.advance(2999ms);
    ASSERT_TRUE(waits.waitForTimedWaits(waited + 1));  // not yet: it waits on
    EXPECT_EQ(sim.commands(), Texts{"BC:AM=01"});
    waits.advance(1ms);

    ASSERT_TRUE(rig.drainUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard->end, CommandResult::End::Unknown);
    ASSERT_TRUE(sim.waitForCommand("BC:FN", DEADLINE));
    EXPECT_EQ(sim.commands(), (Texts{"BC:AM=01", "BC:AM", "BC:FN"}));
    EXPECT_TRUE(rig.trace.contains("WrenStateMachine: no answer to BC:AM in time; reading it back"));
    sim.send("OK");  // the late answer: nothing is outstanding that it could settle
    ASSERT_TRUE(rig.handled("OK"));
    EXPECT_EQ(rig.sm.audioMode(), 0);
    // The revert at the time-out, the read-back's value, the refresh's list.
    ASSERT_TRUE(rig.drainUntil(
        [&] { return rig.delegate.count("pairedDevices [Kestrel Headphones,Living Room]") == 2; }));
    const Texts calls = rig.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "audioMode 0"), 2) << ::testing::PrintToString(calls);
}

TEST(StateMachineOverLink, LinkLossKeepsTheCacheAndALaterBringUpReplacesIt) {
    DongleState state;
    state.version = "AS1.0.2";
    state.audioMode = 2;
    state.broadcastMode = 3;
    state.feature = 7;
    Rig rig(state);
    rig.bringUp();
    const std::string before = cacheText(rig.sm);
    ASSERT_EQ(before, "am=2 lf=0 bm=3 bn=Brisco Broadcast ft=7 src=4 sink=1 dev=[Kestrel Headphones,Living Room]");

    rig.dongle.sim.unplug();
    ASSERT_TRUE(rig.delegate.waitFor("deviceDetected 0 - -", 2));  // the loss, then one per empty pass
    EXPECT_TRUE(rig.trace.count("WrenStateMachine reset bypass") >= 2);
    EXPECT_EQ(rig.sm.state(), WrenStateMachine::INIT);
    EXPECT_EQ(cacheText(rig.sm), before);
    EXPECT_EQ(lastCmdText(rig.sm), "none");
    rig.sm.enableLed(0);  // not connected: nothing
    EXPECT_EQ(lastCmdText(rig.sm), "none");

    // Another dongle, not the sink variant.
    DongleState other;
    other.version = "2.2.0";
    other.devices = {{"AABBCCDDEEFF", "Kitchen"}};
    rig.dongle.sim.setState(other);
    rig.dongle.sim.replug();
    ASSERT_TRUE(rig.delegate.waitFor("deviceDetected 1 ttyACM0 2.2.0"));
    ASSERT_TRUE(rig.connected());
    EXPECT_EQ(cacheText(rig.sm), "am=0 lf=0 bm=5 bn=Brisco Broadcast ft=5 src=4 sink=0 dev=[Kitchen]");
    rig.dongle.sim.clearCommands();
    rig.sm.setNewPairing();
    ASSERT_TRUE(rig.dongle.sim.waitForCommand("BC:IQ", DEADLINE));
}

// start() runs the link on a daemon thread: the bring-up happens there, and the
// process ends while that thread still waits on the port, without waiting or crashing.
[[noreturn]] void exitWhileConnected() {
    std::freopen("/dev/null", "w", stdout);
    // Everything the link thread uses outlives main, as in the application.
    auto* dongle = new Dongle(DongleState{});
    auto* delegate = new RecordingDelegate;
    auto* poster = new RecordingPoster;
    auto* sm = new WrenStateMachine(*delegate, *poster, dongle->facility, TIMINGS);
    const auto self = std::this_thread::get_id();
    sm->start();
    const bool connected = waitUntil([&] { return sm->state() == WrenStateMachine::CONNECTED; });
    const auto events = delegate->events();
    const bool elsewhere = !events.empty() && events.front().thread != self;
    std::exit(connected && elsewhere ? 0 : 3);
}

TEST(StateMachineOverLink, StartRunsTheLinkOnADaemonThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileConnected(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::test
