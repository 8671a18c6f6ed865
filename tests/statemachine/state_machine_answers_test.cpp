// What an observer that reports outcomes needs beyond the window's callbacks:
// the OK or ER that answered a command, and the device list with addresses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/diag.h"
#include "protocol/wren_parser.h"
#include "statemachine/wren_state_machine.h"
#include "tests/statemachine/memory_facility.h"
#include "tests/support/queue_poster.h"

namespace corvane {
namespace {

using Texts = std::vector<std::string>;

// Records the answers and device lists, and the reverts among them for their order.
class AnswerDelegate : public WrenStateMachineDelegate {
public:
    void audioModeInd(int mode) override { calls.push_back("audioMode " + std::to_string(mode)); }
    void ledEnabledInd(int enabled) override { calls.push_back("led " + std::to_string(enabled)); }
    // Keeps only the count, so a list of two devices reads "names 2"; the contents are checked
    // through recentDevicesInd.
    void pairedDevicesUpdateInd(const std::vector<std::string>& names) override {
        calls.push_back("names " + std::to_string(names.size()));
    }
    void recentDevicesInd(const std::vector<RecentDevice>& devices) override {
        std::string text = "devices [";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            text += (i ? "," : "") + devices[i].name + "@" + devices[i].address;
        }
        calls.push_back(text + "]");
    }
    void commandAnsweredInd(const std::string& header, bool ok) override {
        // An answer that arrives with no command outstanding has an empty header, written as "-",
        // so a stray OK reads "answered - OK".
        calls.push_back("answered " + (header.empty() ? std::string("-") : header) + (ok ? " OK" : " ER"));
    }
    Texts calls;
};

// Drives the state machine on the test thread: feed() hands it one parsed line at a time, and what
// it posts reaches the delegate only when calls() drains the queue. `sm` must stay the last
// member, since it is built from references to the three before it and has to be destroyed first.
struct Machine {
    test::MemoryFacility facility;
    AnswerDelegate delegate;
    fakes::QueuePoster poster;
    WrenStateMachine sm{delegate, poster, facility};

    void feed(const std::string& line) {
        MessagePtr message = WrenParser().run(line);
        ASSERT_TRUE(message) << line;
        sm.handleMessage(message);
    }
    Texts calls() {
        // Without the drain the posted calls would still sit in the queue and the result would
        // miss them.
        poster.drain();
        Texts out = std::move(delegate.calls);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the
        // next batch.
        delegate.calls.clear();
        return out;
    }
    void bringUp() {
        ASSERT_TRUE(sm.link().monitor_port());
        // The answers come in the order of the bring-up queries. FN=02 has an index but no
        // address: it ends the device list after entries 00 and 01. AC is the last answer, after
        // which the state must be CONNECTED.
        for (const char* line : {"VR=1.2.3", "AM=01", "ST=04", "LA=01", "LF=01", "BM=05", "BN=Stage",
                                 "FN=00,A1B2C3D4E5F6,Alpha", "FN=01,112233445566", "FN=02", "FT=06", "AC=03"}) {
            feed(line);
        }
        ASSERT_EQ(sm.state(), WrenStateMachine::CONNECTED);
    }
};

class StateMachineAnswers : public ::testing::Test {
protected:
    // Declared before `m`, so it is destroyed after it.
    diag::Recorder trace;  // keeps the link's lines off standard output
    Machine m;
};

TEST_F(StateMachineAnswers, DeviceListCarriesEachAddressBesideItsName) {
    m.bringUp();
    // FN=01 came without a name and is shown as "No Name". FT=06 has its lowest bit clear, hence
    // "led 0". Values whose callbacks AnswerDelegate does not override leave no entry.
    EXPECT_EQ(m.calls(), (Texts{"audioMode 1", "names 2", "devices [Alpha@A1B2C3D4E5F6,No Name@112233445566]",
                                "led 0"}));
    EXPECT_EQ(m.sm.recentDevices(),
              (std::vector<RecentDevice>{{"Alpha", "A1B2C3D4E5F6"}, {"No Name", "112233445566"}}));
    EXPECT_EQ(m.sm.pairedDevices(), (Texts{"Alpha", "No Name"}));
    // A refresh in the connected state replaces both.
    m.feed("ST=06");
    m.feed("FN=00,0000000000AA,Gamma");
    // Index 01 without an address closes the list at one device; only then are the names and the
    // devices reported.
    m.feed("FN=01");
    EXPECT_EQ(m.calls(), (Texts{"names 1", "devices [Gamma@0000000000AA]"}));
}

TEST_F(StateMachineAnswers, EachOkOrErIsToldWithTheCommandItAnswersAfterWhatItPosts) {
    struct Case {
        const char* name;
        std::function<void(WrenStateMachine&)> command;
        const char* answer;
        Texts posted;
    };
    // The reverts follow from the bring-up values: AM=01 gives "audioMode 1" after a refused 2,
    // and FT=06 gives "led 0" after a refused LED switch. BE and TC post nothing but the answer.
    const Case cases[] = {
        {"AM refused: the revert, then the answer", [](auto& sm) { sm.setAudioMode(2); }, "ER=01",
         {"audioMode 1", "answered AM ER"}},
        {"AM confirmed", [](auto& sm) { sm.setAudioMode(2); }, "OK", {"answered AM OK"}},
        {"FT refused", [](auto& sm) { sm.enableLed(1); }, "ER=02", {"led 0", "answered FT ER"}},
        {"CP confirmed: the empty list, then the answer", [](auto& sm) { sm.clearIndexedDevice(1); }, "OK",
         {"names 0", "devices []", "answered CP OK"}},
        {"BE confirmed", [](auto& sm) { sm.setBroadcastKey("k3y"); }, "OK", {"answered BE OK"}},
        {"TC refused", [](auto& sm) { sm.toggleConnection(5); }, "ER=01", {"answered TC ER"}},
        {"nothing outstanding", [](auto&) {}, "OK", {"answered - OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so a list emptied by CP or an unsettled command cannot
        // carry over into the next.
        Machine machine;
        machine.bringUp();
        // Discards the bring-up's own calls, leaving only what the command and its answer post.
        machine.calls();
        c.command(machine.sm);
        machine.feed(c.answer);
        EXPECT_EQ(machine.calls(), c.posted);
    }
}

TEST_F(StateMachineAnswers, NoAnswerIsToldDuringTheBringUp) {
    // Opened by hand because bringUp() would run through to CONNECTED. After VR the AM query is
    // outstanding: the OK is not reported and does not take its place, so AM=00 is still accepted
    // and posted.
    ASSERT_TRUE(m.sm.link().monitor_port());
    m.feed("VR=1.2.3");
    m.feed("OK");
    m.feed("AM=00");
    EXPECT_EQ(m.calls(), Texts{"audioMode 0"});
}

}  // namespace
}  // namespace corvane
