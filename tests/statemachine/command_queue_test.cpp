// Commands that overlap: the window's clicks and corvanectl's commands go out
// one at a time, each OK or ER settles the command it answers, a command
// without an answer is settled by its own time-out and its setting read back
// before the next goes out, and a command that cannot go out is refused at once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "base/diag.h"
#include "tests/statemachine/machine.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::Machine;
using Texts = std::vector<std::string>;

// What each client heard: "done", "refused" or "unknown" (no answer), by its name.
using Outcomes = std::map<std::string, std::string>;

const char* endText(CommandResult::End end) {
    switch (end) {
        case CommandResult::End::Done: return "done";
        case CommandResult::End::Refused: return "refused";
        case CommandResult::End::Unknown: break;
    }
    return "unknown";
}

// A step as words:
//   click SETTING VALUE          the window's own click (no one hears its outcome)
//   ask NAME SETTING VALUE       a client's command, whose outcome is kept under NAME
//   dongle LINE                  a line from the dongle
//   time-out                     the command in flight has its whole time without an answer
//   unplug, replug               the link lost, and a new bring-up
// SETTING: am, led, gatt, public, key, forget.
struct Step {
    std::string act;
    Texts written;  // the frames this step writes
};

struct Rig {
    Machine m;
    Outcomes heard;

    void set(const std::string& setting, const std::string& value) {
        WrenStateMachine& sm = m.sm;
        if (setting == "am") sm.setAudioMode(std::stoi(value));
        if (setting == "led") sm.enableLed(std::stoi(value));
        if (setting == "gatt") sm.enableGattClient(std::stoi(value));
        if (setting == "public") sm.setPublicBroadcast(value == "1");
        if (setting == "key") sm.setBroadcastKey(value);
        if (setting == "forget") sm.clearIndexedDevice(std::stoi(value));
    }

    Texts run(const std::string& act) {
        std::istringstream words(act);
        std::string verb, a, b, c;
        words >> verb >> a >> b >> c;
        if (verb == "click") {
            set(a, b);
        } else if (verb == "ask") {
            const std::string name = a;
            m.sm.answerNextCommandTo([this, name](const CommandResult& result) {
                EXPECT_EQ(heard.count(name), 0u) << name << " told twice";
                EXPECT_EQ(result.sentence.empty(), result.end == CommandResult::End::Done) << result.sentence;
                heard[name] = endText(result.end);
            });
            set(b, c);
            EXPECT_TRUE(m.sm.nextCommandTaken()) << act;
        } else if (verb == "dongle") {
            m.feed(a);
        } else if (verb == "time-out") {
            m.waits.advance(LinkTimings{}.answerTimeout);
            m.sm.deadlinePassed();
        } else if (verb == "unplug") {
            m.sm.link().reset();
        } else if (verb == "replug") {
            m.bringUp();
        } else {
            ADD_FAILURE() << "no such step: " << act;
        }
        return m.frames();
    }
};

TEST(CommandQueue, OverlappingCommandsEachSettledByTheirOwnAnswer) {
    // Connected with AM=01 LF=01 BM=05 BN=Stage FT=06 (LED off, aptX Lossless and GATT client on).
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Outcomes heard;
        Texts calls;        // what the window was told, all of it
        std::string cache;  // what the dongle has, as the state machine (and so status) knows it
    };
    const auto cache = [](int am, int ft, const std::string& devices = "Alpha,No Name") {
        return "am=" + std::to_string(am) + " lf=1 bm=5 bn=Stage ft=" + std::to_string(ft) +
               " src=4 sink=0 dev=[" + devices + "]";
    };
    const Case cases[] = {
        {"a click's OK comes late while the client's command waits, then the dongle refuses that",
         {{"click led 1", {"BC:FT=07"}},
          {"ask gaming am 2", {}},
          {"dongle OK", {"BC:AM=02"}},
          {"dongle ER=01", {}}},
         {{"gaming", "refused"}},
         {"audioMode 1"},
         cache(1, 7)},
        {"two clicks: the first taken, the second refused",
         {{"click am 2", {"BC:AM=02"}}, {"click led 1", {}}, {"dongle OK", {"BC:FT=07"}}, {"dongle ER=01", {}}},
         {},
         {"led 0", "aptx 1", "gatt 1"},
         cache(2, 6)},
        {"a bit flipped behind another command's OK keeps the bit that command set",
         {{"ask led led 1", {"BC:FT=07"}}, {"ask gatt gatt 0", {}}, {"dongle OK", {"BC:FT=03"}}, {"dongle OK", {}}},
         {{"led", "done"}, {"gatt", "done"}},
         {},
         cache(1, 3)},
        {"no answer in time: its late OK meets the read-back, not the command waiting",
         {{"ask off led 1", {"BC:FT=07"}},
          {"ask gaming am 2", {}},
          {"time-out", {"BC:FT"}},
          {"dongle OK", {}},
          {"dongle FT=07", {"BC:AM=02"}},
          {"dongle ER=01", {}}},
         {{"off", "unknown"}, {"gaming", "refused"}},
         {"led 0", "aptx 1", "gatt 1", "led 1", "aptx 1", "gatt 1", "audioMode 1"},
         cache(1, 7)},
        {"no answer in time: its late ER meets the read-back, and the next command is taken",
         {{"ask mode am 2", {"BC:AM=02"}},
          {"ask led led 1", {}},
          {"time-out", {"BC:AM"}},
          {"dongle ER=01", {}},
          {"dongle AM=01", {"BC:FT=07"}},
          {"dongle OK", {}}},
         {{"mode", "unknown"}, {"led", "done"}},
         {"audioMode 1", "audioMode 1"},
         cache(1, 7)},
        {"a key without an answer: the version query marks the end of what the dongle still owes",
         {{"ask key key s3cret", {"BC:BE=s3cret"}},
          {"ask led led 1", {}},
          {"time-out", {"BC:VR"}},
          {"dongle OK", {}},
          {"dongle VR=1.2.3", {"BC:FT=07"}},
          {"dongle OK", {}}},
         {{"key", "unknown"}, {"led", "done"}},
         {},
         cache(1, 7)},
        {"a device forgotten without an answer: the list is read back",
         {{"ask forget forget 0", {"BC:CP=00"}},
          {"time-out", {"BC:FN"}},
          {"dongle OK", {}},
          {"dongle FN=00,112233445566,Beta", {}},
          {"dongle FN=01", {}}},
         {{"forget", "unknown"}},
         {"pairedDevices [Beta]"},
         cache(1, 6, "Beta")},
        {"a broadcast bit the dongle has already: done, nothing sent",
         {{"ask public public 0", {}}},
         {{"public", "done"}},
         {},
         cache(1, 6)},
        {"unplugged: the command in flight has an unknown outcome, the one waiting is refused, neither is sent later",
         {{"ask a led 1", {"BC:FT=07"}},
          {"ask b am 2", {}},
          {"unplug", {}},
          {"replug", {}},
          {"ask c am 0", {"BC:AM=00"}},
          {"dongle OK", {}}},
         {{"a", "unknown"}, {"b", "refused"}, {"c", "done"}},
         {"deviceDetected 0 - -"},
         cache(0, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diag::Recorder trace;
        Rig rig;
        rig.m.bringUp();
        Texts calls;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.act);
            EXPECT_EQ(rig.run(step.act), step.written);
            for (std::string& call : rig.m.calls()) calls.push_back(std::move(call));
        }
        EXPECT_EQ(rig.heard, c.heard);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rig.m.cache(), c.cache);
        // The key is never traced.
        EXPECT_EQ(trace.count("WrenStateMachine: no answer to BC:BE in time; reading it back"),
                  std::string(c.name).find("key") != std::string::npos ? 1u : 0u);
        for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

// A command that cannot go out is refused at once, with the reason: the
// client waits for nothing, and no later OK or ER can be taken for it.
TEST(CommandQueue, WhatCannotBeSentIsRefusedAtOnceWithAReason) {
    diag::Recorder trace;
    const struct {
        const char* name;
        std::function<void(Machine&)> state;
        const char* sentencePart;
    } cases[] = {
        {"no dongle", [](Machine&) {}, "no Brisco dongle"},
        {"during the bring-up", [](Machine& m) { m.open(); }, "Initializing"},
        {"a broadcast switch before any broadcast mode is known", [](Machine& m) { m.open(); }, "broadcast mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        c.state(m);
        m.frames();
        std::optional<CommandResult> heard;
        m.sm.answerNextCommandTo([&](const CommandResult& result) { heard = result; });
        if (std::string(c.name).find("broadcast") != std::string::npos) {
            m.sm.setPublicBroadcast(true);
        } else {
            m.sm.setAudioMode(2);
        }
        EXPECT_TRUE(m.sm.nextCommandTaken());
        EXPECT_FALSE(heard) << "told directly, not posted";
        m.calls();
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->end, CommandResult::End::Refused);
        EXPECT_NE(heard->sentence.find(c.sentencePart), std::string::npos) << heard->sentence;
        EXPECT_EQ(m.frames(), Texts{});
        m.feed("OK");
        EXPECT_EQ(m.sm.audioMode(), std::nullopt);
    }
}

// The outcome goes only to a setter on the thread that asked, and only once.
TEST(CommandQueue, AnOutcomeHandlerIsTakenByTheNextSetterOnItsThreadOnly) {
    diag::Recorder trace;
    Machine m;
    m.bringUp();
    int told = 0;
    m.sm.answerNextCommandTo([&](const CommandResult&) { ++told; });
    // The link thread's own refresh does not take it.
    std::thread([&] { m.feed("ST=04"); }).join();
    m.sm.enableLed(1);  // waits behind the refresh
    m.sm.enableGattClient(0);
    EXPECT_TRUE(m.sm.nextCommandTaken());
    EXPECT_FALSE(m.sm.nextCommandTaken());  // forgotten once asked
    EXPECT_EQ(m.frames(), Texts{"BC:FN"});
    m.feed("FN=00");
    m.feed("OK");
    m.feed("OK");
    EXPECT_EQ(m.frames(), (Texts{"BC:FT=07", "BC:FT=03"}));
    m.calls();
    EXPECT_EQ(told, 1);

    // Given and taken by no setter: never told.
    m.sm.answerNextCommandTo([&](const CommandResult&) { ++told; });
    EXPECT_FALSE(m.sm.nextCommandTaken());
    m.sm.enableLed(0);
    m.feed("OK");
    m.calls();
    EXPECT_EQ(told, 1);
}

// A read-back that goes unanswered too: the dongle answers nothing, and the
// link starts again (the bring-up then reads every value).
TEST(CommandQueue, AnUnansweredReadBackStartsTheLinkAgain) {
    diag::Recorder trace;
    Machine m;
    m.bringUp();
    m.sm.setAudioMode(2);
    m.waits.advance(2999ms);
    m.sm.deadlinePassed();  // early: nothing
    EXPECT_EQ(m.frames(), Texts{"BC:AM=02"});
    m.waits.advance(1ms);
    m.sm.deadlinePassed();
    EXPECT_EQ(m.frames(), Texts{"BC:AM"});
    m.waits.advance(LinkTimings{}.answerTimeout);
    EXPECT_THROW(m.sm.deadlinePassed(), std::runtime_error);
}

}  // namespace
}  // namespace corvane
