// Misbehaviour on request, unplugging, and the record of received commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "slave_port.h"
#include "tools/sim/dongle_sim.h"

namespace corvane::sim::test {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A started simulator whose log is kept, with the host's end open.
class SimFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is set before start() so that the lines logged while starting are kept too. It
        // takes the same lock as logged(), since lines may arrive while a test is reading the log.
        sim.setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logLock);
            log.push_back(line);
        });
        sim.start();
        port = std::make_unique<SlavePort>(sim.slavePath());
    }
    Lines ask(const std::string& command, std::size_t replies = 1) {
        port->command(command);
        return port->readLines(replies);
    }
    // Counts the lines that begin with the prefix; rfind() with position 0 looks for a match at
    // the very start and nowhere else.
    std::size_t logged(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(logLock);
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    // The log outlives the simulator that writes to it.
    std::mutex logLock;
    Lines log;
    DongleSim sim;
    std::unique_ptr<SlavePort> port;
};

TEST_F(SimFaults, RefusedCommandsGetTheErrorAndChangeNothing) {
    // Without a number of turns the rule holds until clearFaults(), which is why the same command
    // is refused twice below.
    sim.refuse("FT", 1);
    EXPECT_EQ(ask("BC:FT=07"), Lines{"ER=01"});
    EXPECT_EQ(ask("BC:FT=07"), Lines{"ER=01"});  // until cleared
    EXPECT_EQ(ask("BC:AM=01"), Lines{"OK"});     // other headers are not touched
    EXPECT_EQ(sim.state().feature, 5);
    sim.clearFaults();
    EXPECT_EQ(ask("BC:FT=07"), Lines{"OK"});
    EXPECT_EQ(sim.state().feature, 7);
}

TEST_F(SimFaults, RuleForTheSettingsOfAHeaderLeavesItsQuery) {
    // The "=" in the pattern limits the rule to settings. The second argument is the error to
    // answer with, the third the number of turns.
    sim.refuse("FT=", 1, 1);
    sim.silence("AM=", 1);
    EXPECT_EQ(ask("BC:FT"), Lines{"FT=05"});
    EXPECT_EQ(ask("BC:AM"), Lines{"AM=00"});
    EXPECT_EQ(ask("BC:FT=07"), Lines{"ER=01"});
    // Sent without reading, because no reply will come; an ask() here would wait out its whole
    // deadline.
    port->command("BC:AM=02");
    EXPECT_EQ(ask("BC:FT=07"), Lines{"OK"});  // the refusal's one turn is used up; the silence came first
    EXPECT_EQ(sim.state().feature, 7);
    EXPECT_EQ(sim.state().audioMode, 0);
}

TEST_F(SimFaults, RuleForAnyCommandUsedUpAfterItsTurns) {
    // Error 2 for two turns: VR and ZZ use up one each, whatever their header, and the third
    // command is answered normally.
    sim.refuse(DongleSim::kAnyCommand, 2, 2);
    EXPECT_EQ(ask("BC:VR"), Lines{"ER=02"});
    EXPECT_EQ(ask("BC:ZZ"), Lines{"ER=02"});
    EXPECT_EQ(ask("BC:VR"), Lines{"VR=2.1.5b"});
}

TEST_F(SimFaults, SilencedCommandIsNeitherAnsweredNorApplied) {
    sim.silence("AM", 1);
    port->command("BC:AM=02");
    // Replies leave in order, so an answer to AM would come before this one.
    EXPECT_EQ(ask("BC:VR"), Lines{"VR=2.1.5b"});
    // AM is still 00, so the silenced setting was dropped and not just left unanswered.
    EXPECT_EQ(ask("BC:AM"), Lines{"AM=00"});
}

TEST_F(SimFaults, DelayedReplyComesLateAndHoldsBackLaterOutput) {
    const auto pause = std::chrono::milliseconds(1500);
    sim.delay("VR", pause, 1);
    // Taken before the command is written, so the time measured covers the whole pause.
    auto start = Clock::now();
    port->command("BC:VR");
    // Without this wait ST=04 could be queued before the reply to VR, and the order checked below
    // would be a matter of luck.
    ASSERT_TRUE(sim.waitForCommand("BC:VR", kDeadline));
    sim.send("ST=04");
    EXPECT_EQ(port->readLines(2), (Lines{"VR=2.1.5b", "ST=04"}));
    EXPECT_GE(Clock::now() - start, pause);
    EXPECT_EQ(ask("BC:VR"), Lines{"VR=2.1.5b"});  // one turn only
}

TEST_F(SimFaults, SendsLinesAndBytesAsAsked) {
    sim.setFeature(7);
    sim.send("ST=06");
    EXPECT_TRUE(sim.indicate("FT"));
    // The refusal sends nothing: an extra line would show up among the five read below.
    EXPECT_FALSE(sim.indicate("OK"));
    sim.sendCrLf();
    sim.sendRaw("\xFF\xFF\r\n");
    sim.sendInvalidUtf8("VR");
    EXPECT_EQ(port->readLines(5), (Lines{"ST=06", "FT=07", "", "\xFF\xFF", "VR=ab\xC3(\x80\xFF"}));

    // The garbage has no CR or LF in it, so it runs into the next line sent: 200 bytes and "OK"
    // arrive as one line of 202.
    sim.sendGarbage(200);
    sim.send("OK");
    auto garbled = port->readLine();
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->size(), 202u);
    EXPECT_EQ(garbled->substr(200), "OK");
    EXPECT_EQ(garbled->find_first_of("\r\n"), std::string::npos);
}

TEST_F(SimFaults, SplitLineArrivesWholeAfterItsPauses) {
    const auto pause = std::chrono::milliseconds(400);
    auto start = Clock::now();
    sim.sendSplit("FN=00,AABBCCDDEEFF,Kitchen", 3, pause);
    EXPECT_EQ(port->readLine(), "FN=00,AABBCCDDEEFF,Kitchen");
    // Three parts have two pauses between them, so at least 800 ms pass.
    EXPECT_GE(Clock::now() - start, 2 * pause);
    // The host can have the whole line before the last part is logged; counting without this wait
    // would be a race.
    ASSERT_TRUE(sim.waitOutputDrained(kDeadline));  // each part is logged once written
    EXPECT_EQ(logged("sim: -> part "), 3u) << ::testing::PrintToString(log);
}

TEST_F(SimFaults, UnplugHangsUpTheHostAndReplugOpensANewTerminal) {
    std::mutex pathsLock;
    Lines paths;
    sim.setPlugListener([&](const std::string& path) {
        std::lock_guard<std::mutex> guard(pathsLock);
        paths.push_back(path);
    });
    // A reply still queued at the unplug is lost with the dongle.
    sim.delay("VR", std::chrono::minutes(5), 1);
    port->command("BC:VR");
    ASSERT_TRUE(sim.waitForCommand("BC:VR", kDeadline));
    // Has to be read before the unplug, after which slavePath() is empty.
    std::string oldPath = sim.slavePath();

    sim.unplug();
    EXPECT_FALSE(sim.plugged());
    EXPECT_EQ(sim.slavePath(), "");
    EXPECT_TRUE(port->waitHangUp());
    sim.send("ST=04");  // nowhere to go; dropped

    std::string newPath = sim.replug();
    EXPECT_TRUE(sim.plugged());
    EXPECT_FALSE(newPath.empty());
    EXPECT_NE(newPath, oldPath);  // the old terminal is still held open here
    {
        std::lock_guard<std::mutex> guard(pathsLock);
        // The listener hears an empty path for the unplug and the new path for the replug, in that
        // order.
        EXPECT_EQ(paths, (Lines{"", newPath}));
    }
    SlavePort replugged(newPath);
    replugged.command("BC:AM");
    // AM=00 is the first line on the new terminal, so neither the delayed VR reply nor the ST=04
    // sent while unplugged was carried over.
    EXPECT_EQ(replugged.readLine(), "AM=00");
    EXPECT_TRUE(port->waitHangUp());
}

TEST_F(SimFaults, RecordsEveryCommandAsReceived) {
    // Odd pieces: the record is by CR LF, not by write.
    port->write("BC:V");
    // The pieces split VR in its header and the CR LF after "Caf\xC3\xA9" in its middle.
    port->write("R\r\nBC:AM=02\r\nBC:BN=Caf\xC3\xA9\r");
    port->write("\n\xFF\xFE\r\n\r\nBC:FT=07\n\r\n");
    // An empty line counts as a command, and a lone LF does not end one: it stays in "BC:FT=07\n",
    // which is then refused. Hence six records and six replies.
    const Lines expected{"BC:VR", "BC:AM=02", "BC:BN=Caf\xC3\xA9", "\xFF\xFE", "", "BC:FT=07\n"};
    ASSERT_TRUE(sim.waitForCommandCount(expected.size(), kDeadline));
    EXPECT_EQ(sim.commands(), expected);
    EXPECT_EQ(port->readLines(6), (Lines{"VR=2.1.5b", "OK", "OK", "ER=02", "ER=02", "ER=02"}));

    // The last argument is the index to search from. BC:AM=02 is command 1, so a search from 1
    // finds it and one from 2 does not.
    EXPECT_TRUE(sim.waitForCommand("BC:AM=02", kDeadline, 1));
    EXPECT_FALSE(sim.waitForCommand("BC:AM=02", std::chrono::milliseconds(1), 2));
    EXPECT_FALSE(sim.waitForCommand("BC:AC", std::chrono::milliseconds(1)));

    // A run of bytes without a line end is cut off and taken as one bad command.
    port->write(std::string(1500, 'A'));
    EXPECT_EQ(port->readLine(), "ER=02");
    ASSERT_TRUE(sim.waitForCommandCount(expected.size() + 1, kDeadline));
    // Of the 1500 bytes the record holds the first 1024.
    EXPECT_EQ(sim.commands().back(), std::string(1024, 'A'));

    sim.clearCommands();
    EXPECT_EQ(sim.commandCount(), 0u);
}

TEST_F(SimFaults, LogNamesTrafficButNeverTheKey) {
    EXPECT_EQ(ask("BC:BE=hunter2"), Lines{"OK"});
    EXPECT_EQ(ask("BC:VR"), Lines{"VR=2.1.5b"});
    // The reply reaches the host before its log line is sure to be written, so the log is searched
    // once the output has drained.
    EXPECT_TRUE(sim.waitOutputDrained(kDeadline));
    // Shows that the key was really taken in; otherwise its absence from the log would prove
    // nothing.
    EXPECT_EQ(sim.state().broadcastKey, "hunter2");
    std::lock_guard<std::mutex> guard(logLock);
    for (const auto& line : log) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_NE(std::find(log.begin(), log.end(), "sim: <- BC:VR"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "sim: -> VR=2.1.5b"), log.end());
}

}  // namespace
}  // namespace corvane::sim::test
