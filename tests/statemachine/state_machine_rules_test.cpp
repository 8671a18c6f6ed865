// The state machine's rules, driven message by message on the test thread.
// The link is opened once on an in-memory port so that every frame the state
// machine writes is seen; the test hands it parsed messages itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/coalescing_poster.h"
#include "base/diag.h"
#include "protocol/messages.h"
#include "protocol/wren_parser.h"
#include "statemachine/wren_state_machine.h"
#include "tests/statemachine/machine.h"

namespace corvane {
namespace {

using test::Machine;
using test::MemoryFacility;
using Texts = std::vector<std::string>;

// The state machine's own trace lines, without the parser's and the link's.
Texts ownLines(const diag::Recorder& trace) {
    Texts out;
    for (const auto& line : trace.lines()) {
        if (line.rfind("WrenParser", 0) != 0 && line.rfind("WrenInterface", 0) != 0) out.push_back(line);
    }
    return out;
}

class StateMachineRules : public ::testing::Test {
protected:
    diag::Recorder trace;
    Machine m;
};

// ---- bring-up ----

TEST_F(StateMachineRules, BringUpSendsTheTenQueriesOneAfterTheOtherAndReportsEachAnswer) {
    m.open();
    EXPECT_EQ(m.frames(), Texts{"BC:VR"});
    EXPECT_EQ(m.lastCmd(), "BC:VR");

    // The detection is reported directly, before anything is posted and before AM goes out.
    m.delegate.onDeviceDetected = [&](bool) { EXPECT_EQ(m.facility.written().size(), 1u); };
    m.feed("VR=1.2.3");
    EXPECT_EQ(m.delegate.take(), Texts{"deviceDetected 1 ttyMEM0 1.2.3"});
    EXPECT_EQ(m.poster.pending(), 0u);
    EXPECT_EQ(m.frames(), Texts{"BC:AM"});

    struct Step {
        const char* reply;
        Texts posted;
        Texts written;
    };
    const Step steps[] = {
        {"AM=01", {"audioMode 1"}, {"BC:ST"}},
        {"ST=04", {"sourceState 4"}, {"BC:LA"}},
        {"LA=02", {"leAudioState 2"}, {"BC:LF"}},
        {"LF=01", {"preferLea 1"}, {"BC:BM"}},
        {"BM=05", {"broadcastMode 5"}, {"BC:BN"}},
        {"BN=Stage", {"broadcastName Stage"}, {"BC:FN"}},
        {"FN=00,A1B2C3D4E5F6,Alpha", {}, {}},
        {"FN=01,112233445566", {}, {}},
        {"FN=02", {"pairedDevices [Alpha,No Name]"}, {"BC:FT"}},
        {"FT=06", {"led 0", "aptx 1", "gatt 1"}, {"BC:AC"}},
        {"AC=0A,C8,0384", {"codec 10,200,900"}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reply);
        EXPECT_EQ(m.sm.state(), WrenStateMachine::INIT);
        m.feed(step.reply);
        EXPECT_EQ(m.frames(), step.written);
        EXPECT_EQ(m.calls(), step.posted);
    }
    EXPECT_EQ(m.sm.state(), WrenStateMachine::CONNECTED);
    EXPECT_EQ(m.lastCmd(), "none");
    EXPECT_EQ(m.cache(), "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]");
}

TEST_F(StateMachineRules, BringUpTakesOnlyTheReplyToTheLastQuery) {
    m.open();
    for (const char* line : {"VR=1.0", "AM=00", "ST=01"}) m.feed(line);
    ASSERT_EQ(m.lastCmd(), "BC:LA");
    m.frames();
    m.calls();
    trace.clear();

    // Indications, an OK and replies to other queries wait in vain (an ER refuses the query: see below).
    for (const char* line : {"ST=04", "OK", "AM=02", "FN=00,A1B2C3D4E5F6,Early", "FN=01", "FT=07", "AC=03", "ZZ=1"}) {
        m.feed(line);
    }
    EXPECT_EQ(m.frames(), Texts{});
    EXPECT_EQ(m.calls(), Texts{});
    EXPECT_EQ(m.lastCmd(), "BC:LA");
    EXPECT_EQ(m.cache(), "am=0 lf=none bm=none bn=none ft=none src=1 sink=0 dev=[]");
    // Each of them was traced all the same.
    EXPECT_EQ(ownLines(trace), (Texts{"WrenStateMachine: handleMessage ST", "WrenStateMachine: handleMessage OK",
                                    "WrenStateMachine: handleMessage AM",
                                    "WrenStateMachine: handleMessage FN", "WrenStateMachine: handleMessage FN",
                                    "WrenStateMachine: handleMessage FT", "WrenStateMachine: handleMessage AC",
                                    "WrenStateMachine: handleMessage ~~"}));

    m.feed("LA=01");
    EXPECT_EQ(m.calls(), Texts{"leAudioState 1"});
    EXPECT_EQ(m.frames(), Texts{"BC:LF"});
}

TEST_F(StateMachineRules, DeviceListOfABringUpHoldsOnlyItsOwnEntries) {
    m.open();
    for (const char* line : {"VR=1.0", "AM=00", "ST=01", "LA=00", "LF=00", "BM=00"}) m.feed(line);
    m.feed("FN=00,A1B2C3D4E5F6,TooEarly");  // BN is outstanding: dropped
    m.feed("BN=Stage");
    m.calls();
    m.feed("FN=00");  // terminator straight after the query: an empty list, then FT
    EXPECT_EQ(m.calls(), Texts{"pairedDevices []"});
    EXPECT_EQ(m.frames().back(), "BC:FT");
    EXPECT_TRUE(m.sm.pairedDevices().empty());
}

TEST_F(StateMachineRules, VersionTellsTheSinkVariant) {
    const std::pair<const char*, bool> cases[] = {
        {"AS", true}, {"AS1.0.7", true}, {"as1.0", false}, {"1.AS", false}, {"A", false}, {"1.0.7", false}};
    for (const auto& [version, sink] : cases) {
        SCOPED_TRACE(version);
        Machine machine;
        machine.open();
        machine.feed(std::string("VR=") + version);
        EXPECT_EQ(machine.sm.a2dpSink(), sink);
    }
}

TEST_F(StateMachineRules, DetectionRunsWithoutTheMutexAndAmWaitsForItsReturn) {
    m.open();
    std::promise<int> seen;
    std::thread other;
    m.delegate.onDeviceDetected = [&](bool flag) {
        if (!flag) return;
        // Another thread can take the mutex while the observer works.
        other = std::thread([&] { seen.set_value(m.sm.state()); });
        auto result = seen.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), WrenStateMachine::INIT);
        EXPECT_EQ(m.facility.written(), Texts{"BC:VR"});
    };
    m.feed("VR=1.0");
    other.join();
    EXPECT_EQ(m.frames(), (Texts{"BC:VR", "BC:AM"}));
    EXPECT_EQ(m.lastCmd(), "BC:AM");
}

// A broadcast switch acts in every state once a mode is known: flipped during
// a bring-up, its command waits for the connected state, so that no OK or ER
// can meet the chain's query.
TEST_F(StateMachineRules, BroadcastSetterDuringBringUpWaitsForTheConnectedState) {
    m.bringUp("1.0", "05");  // a broadcast mode known from an earlier bring-up
    m.sm.link().reset();
    m.open();
    for (const char* line : {"VR=1.0", "AM=01", "ST=01"}) m.feed(line);
    m.frames();
    trace.clear();

    m.sm.setPublicBroadcast(true);
    EXPECT_EQ(m.frames(), Texts{});
    EXPECT_EQ(m.lastCmd(), "BC:LA");
    m.feed("OK");  // no command is outstanding: the chain waits on
    for (const char* line : {"LA=00", "LF=01", "BM=05", "BN=Stage", "FN=00", "FT=06"}) m.feed(line);
    EXPECT_FALSE(trace.contains("setPublicBroadcast"));
    m.feed("AC=03");
    EXPECT_EQ(m.frames(), (Texts{"BC:LF", "BC:BM", "BC:BN", "BC:FN", "BC:FT", "BC:AC", "BC:BM=07"}));
    EXPECT_TRUE(trace.contains("setPublicBroadcast"));
    m.feed("OK");
    EXPECT_EQ(m.sm.broadcastMode(), 7);

    // Without an open port there is no one to send it to: refused at once, the window shown the mode again.
    m.sm.link().reset();
    m.calls();
    m.sm.setBroadcastHighQuality(false);
    EXPECT_EQ(m.calls(), Texts{"broadcastMode 7"});
    EXPECT_EQ(m.frames(), Texts{});
}

// ---- connected state ----

TEST_F(StateMachineRules, ConnectedIndications) {
    struct Case {
        const char* line;
        Texts posted;
        Texts written;
        std::string cache;
    };
    const std::string base = "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]";
    const Case cases[] = {
        {"ST=05", {"sourceState 5"}, {}, "am=1 lf=1 bm=5 bn=Stage ft=6 src=5 sink=0 dev=[Alpha,No Name]"},
        {"ST=04", {"sourceState 4"}, {"BC:FN"}, "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[]"},
        {"ST=06", {"sourceState 6"}, {"BC:FN"}, "am=1 lf=1 bm=5 bn=Stage ft=6 src=6 sink=0 dev=[]"},
        {"ST=0B", {"sourceState 11"}, {}, "am=1 lf=1 bm=5 bn=Stage ft=6 src=11 sink=0 dev=[Alpha,No Name]"},
        {"LA=03", {"leAudioState 3"}, {}, base},
        {"AC=03", {"codec 3,0,0"}, {}, base},
        {"AC=06,B0,0258", {"codec 6,176,600"}, {}, base},
        {"FT=04", {"led 0", "aptx 0", "gatt 1"}, {}, "am=1 lf=1 bm=5 bn=Stage ft=4 src=4 sink=0 dev=[Alpha,No Name]"},
        {"FT=07", {"led 1", "aptx 1", "gatt 1"}, {}, "am=1 lf=1 bm=5 bn=Stage ft=7 src=4 sink=0 dev=[Alpha,No Name]"},
        {"FT=00", {"led 0", "aptx 0", "gatt 0"}, {}, "am=1 lf=1 bm=5 bn=Stage ft=0 src=4 sink=0 dev=[Alpha,No Name]"},
        {"FN=05,A1B2C3D4E5F6,Gamma", {}, {}, "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name,Gamma]"},
        {"FN=05", {"pairedDevices [Alpha,No Name]"}, {}, base},
        // Not indications in this state.
        {"AM=02", {}, {}, base},
        {"LF=00", {}, {}, base},
        {"BM=00", {}, {}, base},
        {"BN=Other", {}, {}, base},
        {"VR=9.9", {}, {}, base},
        {"PL=00,A1B2C3D4E5F6,Pl", {}, {}, base},
        {"AD=A1B2C3D4E5F6", {}, {}, base},
        {"ZZ=01", {}, {}, base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Machine machine;
        machine.bringUp();
        machine.feed(c.line);
        EXPECT_EQ(machine.calls(), c.posted);
        EXPECT_EQ(machine.frames(), c.written);
        EXPECT_EQ(machine.cache(), c.cache);
        EXPECT_EQ(machine.sm.state(), WrenStateMachine::CONNECTED);
    }
}

TEST_F(StateMachineRules, RefreshedListIsPostedAsACopyAndEndsTheQuery) {
    m.bringUp();
    m.feed("ST=06");
    EXPECT_EQ(m.lastCmd(), "BC:FN");
    m.feed("FN=00,A1B2C3D4E5F6,Delta");
    m.feed("FN=01");
    EXPECT_EQ(m.lastCmd(), "none");
    // A second refresh begins before the GUI thread has run the first report.
    m.feed("ST=04");
    m.feed("FN=00,A1B2C3D4E5F6,Echo");
    EXPECT_EQ(m.calls(), (Texts{"sourceState 6", "pairedDevices [Delta]", "sourceState 4"}));
    EXPECT_EQ(m.sm.pairedDevices(), Texts{"Echo"});
}

TEST_F(StateMachineRules, ListEntriesAreTakenWhateverCommandIsOutstanding) {
    m.bringUp();
    m.sm.setAudioMode(2);
    m.feed("FN=07,A1B2C3D4E5F6,Late");
    EXPECT_EQ(m.sm.pairedDevices(), (Texts{"Alpha", "No Name", "Late"}));
    m.feed("FN=08");  // a terminator nobody asked for: the list is shown, the AM command still awaits its OK
    EXPECT_EQ(m.lastCmd(), "BC:AM=02");
    m.feed("OK");
    EXPECT_EQ(m.sm.audioMode(), 2);
    EXPECT_EQ(m.calls(), Texts{"pairedDevices [Alpha,No Name,Late]"});
}

// ---- setters, OK and ER ----

TEST_F(StateMachineRules, OkCommitsAndErOrAFailedWriteRevertsByCommandKind) {
    // Connected with AM=01 LF=01 BM=05 BN=Stage FT=06, list [Alpha,No Name].
    struct Case {
        const char* name;
        std::function<void(WrenStateMachine&)> set;
        const char* frame;
        std::string cacheAfterOk;
        Texts postedAfterOk;
        const char* lastCmdAfterOk;
        Texts postedAfterEr;
    };
    const std::string base = "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]";
    const Case cases[] = {
        {"AM", [](auto& sm) { sm.setAudioMode(2); }, "BC:AM=02",
         "am=2 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]", {}, "none", {"audioMode 1"}},
        {"AM same value", [](auto& sm) { sm.setAudioMode(1); }, "BC:AM=01", base, {}, "none", {"audioMode 1"}},
        {"LF", [](auto& sm) { sm.setPreferLea(false); }, "BC:LF=00",
         "am=1 lf=0 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]", {}, "none", {"preferLea 1"}},
        {"BM", [](auto& sm) { sm.setPublicBroadcast(true); }, "BC:BM=07",
         "am=1 lf=1 bm=7 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,No Name]", {}, "none", {"broadcastMode 5"}},
        {"BN", [](auto& sm) { sm.setBroadcastName("Hall 2"); }, "BC:BN=Hall 2",
         "am=1 lf=1 bm=5 bn=Hall 2 ft=6 src=4 sink=0 dev=[Alpha,No Name]", {}, "none", {"broadcastName Stage"}},
        {"BE", [](auto& sm) { sm.setBroadcastKey("k3y"); }, "BC:BE=k3y", base, {}, "none", {}},
        {"FT", [](auto& sm) { sm.enableLed(1); }, "BC:FT=07",
         "am=1 lf=1 bm=5 bn=Stage ft=7 src=4 sink=0 dev=[Alpha,No Name]", {}, "none",
         {"led 0", "aptx 1", "gatt 1"}},
        {"CP all", [](auto& sm) { sm.clearAllPairedDevices(); }, "BC:CP",
         "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[]", {"pairedDevices []"}, "BC:CP", {}},
        {"CP one", [](auto& sm) { sm.clearIndexedDevice(10); }, "BC:CP=0A",
         "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[]", {"pairedDevices []"}, "BC:CP=0A", {}},
        {"TC", [](auto& sm) { sm.toggleConnection(1); }, "BC:TC=01", base, {}, "none", {}},
        {"IQ", [](auto& sm) { sm.setNewPairing(); }, "BC:IQ", base, {}, "none", {}},
        {"FN", [](auto& sm) { sm.getRecentlyUsedDevices(); }, "BC:FN",
         "am=1 lf=1 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[]", {}, "none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string afterEr;
        for (bool ok : {true, false}) {
            SCOPED_TRACE(ok ? "OK" : "ER");
            Machine machine;
            machine.bringUp();
            c.set(machine.sm);
            EXPECT_EQ(machine.frames(), Texts{c.frame});
            EXPECT_EQ(machine.lastCmd(), c.frame);
            // Nothing is committed or reported when the command is written.
            EXPECT_EQ(machine.calls(), Texts{});
            const std::string written = machine.cache();
            machine.feed(ok ? "OK" : "ER=01");
            if (ok) {
                EXPECT_EQ(machine.cache(), c.cacheAfterOk);
                EXPECT_EQ(machine.calls(), c.postedAfterOk);
                EXPECT_EQ(machine.lastCmd(), c.lastCmdAfterOk);
            } else {
                EXPECT_EQ(machine.cache(), written);
                EXPECT_EQ(machine.calls(), c.postedAfterEr);
                EXPECT_EQ(machine.lastCmd(), "none");
                afterEr = machine.cache();
            }
            EXPECT_EQ(machine.frames(), Texts{});
        }
        // A command the dongle never took is undone as a refused one, at once.
        SCOPED_TRACE("write failed");
        Machine machine;
        machine.bringUp();
        machine.facility.failWrites(true);
        c.set(machine.sm);
        EXPECT_EQ(machine.frames(), Texts{});
        EXPECT_EQ(machine.cache(), afterEr);
        EXPECT_EQ(machine.calls(), c.postedAfterEr);
        EXPECT_EQ(machine.lastCmd(), "none");
    }
}

TEST_F(StateMachineRules, OkAfterClearingKeepsTheCommandSoASecondOkClearsAgain) {
    m.bringUp();
    m.sm.clearIndexedDevice(0);
    m.feed("OK");
    m.feed("FN=00,A1B2C3D4E5F6,Back");  // an entry that arrives in between
    m.feed("OK");
    EXPECT_EQ(m.calls(), (Texts{"pairedDevices []", "pairedDevices []"}));
    EXPECT_TRUE(m.sm.pairedDevices().empty());
    EXPECT_EQ(m.lastCmd(), "BC:CP=00");
    m.feed("ER=01");
    EXPECT_EQ(m.calls(), Texts{});
    EXPECT_EQ(m.lastCmd(), "none");
}

TEST_F(StateMachineRules, ConfirmationWithNothingOutstandingChangesNothing) {
    m.bringUp();
    const std::string before = m.cache();
    m.feed("OK");
    m.feed("ER=02");
    EXPECT_EQ(m.cache(), before);
    EXPECT_EQ(m.calls(), Texts{});
    EXPECT_EQ(m.frames(), Texts{});
}

// A device-list refresh is a command like the others: it waits for the OK
// or ER of the command before it, which then settles that command.
TEST_F(StateMachineRules, RefreshWaitsForTheCommandAwaitingItsOk) {
    m.bringUp();
    m.sm.setAudioMode(2);
    m.feed("ST=04");
    EXPECT_EQ(m.frames(), Texts{"BC:AM=02"});
    EXPECT_EQ(m.lastCmd(), "BC:AM=02");
    m.feed("OK");
    EXPECT_EQ(m.sm.audioMode(), 2);
    EXPECT_EQ(m.frames(), Texts{"BC:FN"});
    m.sm.setAudioMode(0);  // waits for the list's terminator
    m.feed("ST=06");       // another refresh, after the AM command
    m.feed("ER=01");       // no command of the list's: nothing reverted
    EXPECT_EQ(m.frames(), Texts{});
    m.feed("FN=00,A1B2C3D4E5F6,Delta");
    m.feed("FN=01");
    EXPECT_EQ(m.frames(), Texts{"BC:AM=00"});
    m.feed("ER=01");
    EXPECT_EQ(m.calls(), (Texts{"sourceState 4", "sourceState 6", "pairedDevices [Delta]", "audioMode 2"}));
    EXPECT_EQ(m.frames(), Texts{"BC:FN"});
}

TEST_F(StateMachineRules, BroadcastSettersFlipOneBitOfTheStoredMode) {
    struct Case {
        const char* stored;
        int bit;  // 1 encrypt, 2 public, 4 high quality
        bool enable;
        const char* frame;  // nullptr: nothing written
        const char* trace;
    };
    const Case cases[] = {
        {"05", 2, true, "BC:BM=07", "setPublicBroadcast"},
        {"07", 4, false, "BC:BM=03", "setBroadcastHighQuality"},
        {"06", 1, true, "BC:BM=07", "setBroadcastEncrypt old: 0, new 1"},
        {"07", 1, false, "BC:BM=06", "setBroadcastEncrypt old: 1, new 0"},
        {"00", 4, true, "BC:BM=04", "setBroadcastHighQuality"},
        {"07", 2, false, "BC:BM=05", "setPublicBroadcast"},
        {"05", 2, false, nullptr, nullptr},
        {"05", 4, true, nullptr, nullptr},
        {"05", 1, true, nullptr, nullptr},
        {"00", 1, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " bit " + std::to_string(c.bit) + " " + std::to_string(c.enable));
        Machine machine;
        machine.bringUp("1.0", c.stored);
        diag::Recorder lines;
        if (c.bit == 1) machine.sm.setBroadcastEncrypt(c.enable);
        if (c.bit == 2) machine.sm.setPublicBroadcast(c.enable);
        if (c.bit == 4) machine.sm.setBroadcastHighQuality(c.enable);
        if (c.frame) {
            EXPECT_EQ(machine.frames(), Texts{c.frame});
            EXPECT_EQ(machine.lastCmd(), c.frame);
            // The setter's own line comes just before the link's send trace.
            const auto all = lines.lines();
            ASSERT_FALSE(all.empty());
            ASSERT_GE(all.size(), 2u);
            EXPECT_EQ(all[0], c.trace);
            EXPECT_EQ(all[1], std::string("WrenInterface: send ") + c.frame);
        } else {
            EXPECT_EQ(machine.frames(), Texts{});
            EXPECT_EQ(machine.lastCmd(), "none");
            EXPECT_TRUE(lines.lines().empty());
        }
        EXPECT_EQ(machine.calls(), Texts{});
    }
}

TEST_F(StateMachineRules, BroadcastSettersCompareWithTheConfirmedModeNotTheRequest) {
    m.bringUp("1.0", "05");
    m.sm.setPublicBroadcast(true);
    m.sm.setPublicBroadcast(true);  // still 5 until an OK: asked for again, and waits its turn
    EXPECT_EQ(m.frames(), Texts{"BC:BM=07"});
    m.feed("OK");
    EXPECT_EQ(m.frames(), Texts{});  // its turn: the dongle has 7 now, nothing to write
    m.sm.setPublicBroadcast(true);
    EXPECT_EQ(m.frames(), Texts{});
    m.sm.setBroadcastEncrypt(false);  // bit 1 of the committed 7
    EXPECT_EQ(m.frames(), Texts{"BC:BM=06"});
}

TEST_F(StateMachineRules, FeatureSettersFlipOneBitOfTheStoredFeature) {
    struct Case {
        const char* stored;
        std::function<void(WrenStateMachine&)> set;
        const char* frame;
    };
    const Case cases[] = {
        {"06", [](auto& sm) { sm.enableLed(1); }, "BC:FT=07"},
        {"07", [](auto& sm) { sm.enableLed(1); }, "BC:FT=07"},
        {"07", [](auto& sm) { sm.enableLed(0); }, "BC:FT=06"},
        {"07", [](auto& sm) { sm.enableAptxLossless(0); }, "BC:FT=05"},
        {"01", [](auto& sm) { sm.enableAptxLossless(5); }, "BC:FT=03"},
        {"01", [](auto& sm) { sm.enableGattClient(1); }, "BC:FT=05"},
        {"07", [](auto& sm) { sm.enableGattClient(0); }, "BC:FT=03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.frame);
        Machine machine;
        machine.bringUp("1.0", "05", c.stored);
        c.set(machine.sm);
        EXPECT_EQ(machine.frames(), Texts{c.frame});
    }
}

TEST_F(StateMachineRules, NewPairingDependsOnTheVariant) {
    for (const auto& [version, frame] : {std::pair{"AS2.1.0", "BC:MD=01"}, std::pair{"2.1.0", "BC:IQ"}}) {
        SCOPED_TRACE(version);
        Machine machine;
        machine.bringUp(version);
        machine.sm.setNewPairing();
        EXPECT_EQ(machine.frames(), Texts{frame});
    }
}

TEST_F(StateMachineRules, SettersOutsideTheConnectedStateDoNothing) {
    m.open();  // bring-up begun, VR outstanding, no broadcast mode known yet
    m.frames();
    trace.clear();
    m.sm.setAudioMode(1);
    m.sm.setPreferLea(true);
    m.sm.setPublicBroadcast(true);
    m.sm.setBroadcastHighQuality(true);
    m.sm.setBroadcastEncrypt(true);
    m.sm.setBroadcastName("x");
    m.sm.setBroadcastKey("y");
    m.sm.setNewPairing();
    m.sm.clearAllPairedDevices();
    m.sm.clearIndexedDevice(1);
    m.sm.getRecentlyUsedDevices();
    m.sm.toggleConnection(1);
    m.sm.enableLed(1);
    m.sm.enableAptxLossless(1);
    m.sm.enableGattClient(1);
    EXPECT_EQ(m.frames(), Texts{});
    EXPECT_EQ(m.lastCmd(), "BC:VR");
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(m.calls(), Texts{});
}

TEST_F(StateMachineRules, OkDuringBringUpChangesNothing) {
    // A command left over from the connected state is forgotten on link loss.
    m.bringUp();
    m.sm.setAudioMode(2);
    m.sm.link().reset();
    m.calls();
    m.open();
    m.feed("OK");
    EXPECT_EQ(m.sm.audioMode(), 1);
    EXPECT_EQ(m.calls(), Texts{});
    EXPECT_EQ(m.lastCmd(), "BC:VR");
}

// An ER to the query the chain waits for would leave the bring-up waiting for
// ever: it raises, and the link, which called handleMessage, traces the text
// and resets (see the tests over the link), wherever in the chain it comes.
TEST_F(StateMachineRules, ErToABringUpQueryRaisesWithoutAReport) {
    const struct {
        Texts before;
        const char* query;
    } cases[] = {
        {{}, "VR"},
        {{"VR=1.0", "AM=00", "ST=01"}, "LA"},
        {{"VR=1.0", "AM=00", "ST=01", "LA=00", "LF=00", "BM=00", "BN=Stage", "FN=00,A1B2C3D4E5F6,Alpha"}, "FN"},
        {{"VR=1.0", "AM=00", "ST=01", "LA=00", "LF=00", "BM=00", "BN=Stage", "FN=00", "FT=01"}, "AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Machine machine;
        machine.open();
        for (const std::string& line : c.before) machine.feed(line);
        machine.frames();
        machine.calls();
        trace.clear();
        try {
            machine.feed("ER=02");
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("WrenStateMachine: ER to the bring-up query BC:") + c.query);
        }
        EXPECT_EQ(ownLines(trace), Texts{"WrenStateMachine: handleMessage ER"});
        EXPECT_EQ(machine.frames(), Texts{});
        EXPECT_EQ(machine.calls(), Texts{});
        EXPECT_EQ(machine.sm.state(), WrenStateMachine::INIT);
    }
}

// ---- link loss and reset ----

// Why the port cannot be opened goes to the window like every report but the
// detection: posted, in order, as the link tells it.
TEST_F(StateMachineRules, OpenFailuresArePostedAsTheLinkTellsThem) {
    m.sm.openFailure(OpenFailure{OpenFailure::Kind::PermissionDenied, "dialout"});
    m.sm.openFailure(std::nullopt);
    EXPECT_EQ(m.calls(), (Texts{"openFailure permission denied dialout", "openFailure none"}));
    EXPECT_EQ(m.frames(), Texts{});
}


TEST_F(StateMachineRules, LinkLossKeepsTheCacheAndReportsEachLoss) {
    m.bringUp("AS1.0", "03", "05");
    m.sm.interfaceState(true, MemoryFacility::PORT);  // already connected: nothing
    EXPECT_EQ(m.frames(), Texts{});
    m.sm.enableLed(0);
    const std::string before = m.cache();
    trace.clear();

    m.sm.interfaceState(false, std::nullopt);
    m.sm.interfaceState(false, std::nullopt);
    EXPECT_EQ(trace.count("WrenStateMachine reset bypass"), 2u);
    EXPECT_EQ(m.calls(), (Texts{"deviceDetected 0 - -", "deviceDetected 0 - -"}));
    EXPECT_EQ(m.sm.state(), WrenStateMachine::INIT);
    EXPECT_EQ(m.lastCmd(), "none");
    EXPECT_EQ(m.cache(), before);
    EXPECT_EQ(before, "am=1 lf=1 bm=3 bn=Stage ft=5 src=4 sink=1 dev=[Alpha,No Name]");

    m.feed("OK");  // the FT command was forgotten: nothing to commit
    EXPECT_EQ(m.sm.feature(), 5);
    m.sm.interfaceState(true, MemoryFacility::PORT);
    EXPECT_EQ(m.lastCmd(), "BC:VR");
}

TEST_F(StateMachineRules, ResetForgetsTheDongleButNotItsSettings) {
    m.bringUp("AS1.0");
    m.sm.setAudioMode(0);
    m.frames();
    m.sm.reset();
    EXPECT_EQ(m.sm.state(), WrenStateMachine::INIT);
    EXPECT_EQ(m.lastCmd(), "none");
    EXPECT_EQ(m.cache(), "am=1 lf=1 bm=5 bn=Stage ft=none src=4 sink=0 dev=[Alpha,No Name]");
    EXPECT_EQ(m.frames(), Texts{});
    EXPECT_EQ(m.calls(), Texts{});
}

// ---- behind the coalescing queue ----

std::string codecLine(int rate) {
    char line[32];
    std::snprintf(line, sizeof line, "AC=06,C8,%04X", rate);
    return line;
}

// A burst of indications handled before the GUI thread gets its turn: each is
// handled, in order, but the window gets the latest value of each field,
// while the device list and the values an ER restores are each shown, in
// their place.
TEST(StateMachineCoalescing, BurstShowsTheLatestOfEachFieldAndKeepsListsAndRevertsInOrder) {
    diag::Recorder trace;
    Machine m(true);
    m.bringUp("1.2.3", "05", "06");
    trace.clear();
    auto segment = [&m](int from, int to) {
        for (int i = from; i < to; ++i) {
            m.feed(codecLine(i));
            m.feed("LA=0" + std::to_string(i % 7));
        }
    };

    segment(0, 1000);
    m.sm.enableLed(1);
    m.feed("ER=01");
    m.feed("ST=04");  // refreshes the device list
    segment(1000, 2000);
    m.feed("FN=00,A1B2C3D4E5F6,Kitchen");
    m.feed("FN=01");
    segment(2000, 3000);
    m.feed("FT=07");

    // Nothing like thousands of updates wait for the GUI thread, which has one batch to run: the
    // fourteen calls below, and the ER's answer (commandAnsweredInd), which this observer ignores.
    EXPECT_LE(m.coalescing.pending(), 15u);
    EXPECT_EQ(m.poster.pending(), 1u);
    EXPECT_EQ(m.calls(), (Texts{"codec 6,200,999", "leAudioState 5", "led 0", "aptx 1", "gatt 1", "sourceState 4",
                                "codec 6,200,1999", "leAudioState 4", "pairedDevices [Kitchen]", "codec 6,200,2999",
                                "leAudioState 3", "led 1", "aptx 1", "gatt 1"}));
    EXPECT_EQ(trace.count("WrenStateMachine: handleMessage AC"), 3000u);
    EXPECT_EQ(trace.count("WrenStateMachine: handleMessage LA"), 3000u);
    EXPECT_EQ(m.frames(), (Texts{"BC:FT=07", "BC:FN"}));
}

}  // namespace
}  // namespace corvane
