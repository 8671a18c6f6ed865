// The simulator's answers, seen from the host's end of the terminal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "slave_port.h"
#include "tools/sim/dongle_sim.h"

namespace corvane::sim::test {
namespace {

using Lines = std::vector<std::string>;

// A started simulator with the host's end open.
struct Dongle {
    // The simulator has to be started before its slavePath() is asked for, since the host's end
    // opens that path at once and throws if it cannot.
    explicit Dongle(DongleState state = {}) : sim(std::move(state)) {
        sim.start();
        port = std::make_unique<SlavePort>(sim.slavePath());
    }
    // A missing reply shows as a shorter list, because readLines() stops when a line does not come
    // in time. A surplus reply stays in the port's buffer and turns up as the answer to the next
    // ask().
    Lines ask(const std::string& command, std::size_t replies = 1) {
        port->command(command);
        return port->readLines(replies);
    }
    DongleSim sim;
    // Declared after sim and so destroyed before it: the host's end closes while the simulator
    // still exists.
    std::unique_ptr<SlavePort> port;
};

TEST(SimAnswers, AnswersEveryQueryFromTheDefaultState) {
    struct Case {
        const char* command;
        Lines reply;
    };
    // The device list is one line per entry and a closing line with the next number: two devices
    // give FN=00, FN=01 and then a bare FN=02. PL has no such closing line.
    const Case cases[] = {
        {"BC:VR", {"VR=2.1.5b"}},
        {"BC:AM", {"AM=00"}},
        {"BC:ST", {"ST=04"}},
        {"BC:LA", {"LA=00"}},
        {"BC:LF", {"LF=00"}},
        {"BC:BM", {"BM=05"}},
        {"BC:BN", {"BN=Brisco Broadcast"}},
        {"BC:FN", {"FN=00,A0B1C2D3E4F5,Kestrel Headphones", "FN=01,1C52D6E7F809,Living Room", "FN=02"}},
        {"BC:FT", {"FT=05"}},
        {"BC:AC", {"AC=06,C4,01A4"}},
        {"BC:AD", {"AD=00025BA1B2C3"}},
        {"BC:PL", {"PL=00,A0B1C2D3E4F5,Kestrel Headphones", "PL=01,1C52D6E7F809,Living Room"}},
        {"BC:BE", {"BE=00"}},
        {"BC:MD", {"MD=00"}},
    };
    // One dongle serves the whole table, so a surplus line from one query would shift the answers
    // to those after it.
    Dongle dongle;
    for (const auto& c : cases) {
        EXPECT_EQ(dongle.ask(c.command, c.reply.size()), c.reply) << c.command;
    }
    // Nothing more than the table's lines came: the next answer is the next line.
    EXPECT_EQ(dongle.ask("BC:VR"), Lines{"VR=2.1.5b"});
}

TEST(SimAnswers, QueryFormsFollowTheState) {
    struct Case {
        const char* what;
        // Edits a default state before the simulator is built from it, so each case names just the
        // fields that matter to it.
        std::function<void(DongleState&)> set;
        const char* command;
        Lines reply;
    };
    // Numbers are held as integers and written in uppercase hex: two digits for most (state 11
    // gives 0B), four for the rate (1200 gives 04B0). Codecs 3 and 7 answer with the codec alone
    // although the state still holds an rssi and a rate. An entry without a name ends after its
    // address, with no trailing comma.
    const Case cases[] = {
        {"plain codec", [](DongleState& s) { s.codec = 3; }, "BC:AC", {"AC=03"}},
        {"LC3 keeps rssi and rate to itself", [](DongleState& s) { s.codec = 7; }, "BC:AC", {"AC=07"}},
        {"lossless codec carries rssi and rate",
         [](DongleState& s) {
             s.codec = 0x0A, s.rssi = 0xB0, s.rate = 1200;
         },
         "BC:AC", {"AC=0A,B0,04B0"}},
        {"two uppercase hex digits", [](DongleState& s) { s.sourceState = 11; }, "BC:ST", {"ST=0B"}},
        {"sink version", [](DongleState& s) { s.version = "AS1.0.2"; }, "BC:VR", {"VR=AS1.0.2"}},
        {"empty list", [](DongleState& s) { s.devices.clear(); }, "BC:FN", {"FN=00"}},
        {"entry without a name",
         [](DongleState& s) { s.devices = {{"AABBCCDDEEFF", ""}}; },
         "BC:FN", {"FN=00,AABBCCDDEEFF", "FN=01"}},
        {"UTF-8 name", [](DongleState& s) { s.broadcastName = "Caf\xC3\xA9"; }, "BC:BN", {"BN=Caf\xC3\xA9"}},
        {"key set", [](DongleState& s) { s.broadcastKey = "k"; }, "BC:BE", {"BE=01"}},
    };
    for (const auto& c : cases) {
        // A new state and a new dongle for each case keep one case's edits out of the next.
        DongleState state;
        c.set(state);
        Dongle dongle(state);
        EXPECT_EQ(dongle.ask(c.command, c.reply.size()), c.reply) << c.what;
    }
}

TEST(SimAnswers, SettingsAnswerOkAndChangeWhatQueriesReport) {
    struct Case {
        const char* setting;
        const char* query;
        Lines after;
    };
    // Removing a device renumbers the rest: after CP=00 the former entry 01 is listed as FN=00,
    // and the closing line drops from FN=02 to FN=01. CP without a position empties the list,
    // which leaves the closing line FN=00. A name of 30 characters is accepted here; 31 are
    // refused in the table of bad commands. The key itself is not reported back, just BE=01 once
    // one is set.
    const Case cases[] = {
        {"BC:AM=02", "BC:AM", {"AM=02"}},
        {"BC:LF=01", "BC:LF", {"LF=01"}},
        {"BC:BM=07", "BC:BM", {"BM=07"}},
        {"BC:BM=00", "BC:BM", {"BM=00"}},
        {"BC:FT=07", "BC:FT", {"FT=07"}},
        {"BC:FT=00", "BC:FT", {"FT=00"}},
        {"BC:BN=Kitchen Party", "BC:BN", {"BN=Kitchen Party"}},
        {"BC:BN=123456789012345678901234567890", "BC:BN", {"BN=123456789012345678901234567890"}},
        {"BC:BE=secret", "BC:BE", {"BE=01"}},
        {"BC:CP", "BC:FN", {"FN=00"}},
        {"BC:CP=00", "BC:FN", {"FN=00,1C52D6E7F809,Living Room", "FN=01"}},
        {"BC:CP=01", "BC:FN", {"FN=00,A0B1C2D3E4F5,Kestrel Headphones", "FN=01"}},
        {"BC:TC=01", "BC:ST", {"ST=01"}},  // connected -> idle
        {"BC:IQ", "BC:ST", {"ST=02"}},
        {"BC:DC", "BC:ST", {"ST=01"}},
        {"BC:CT", "BC:ST", {"ST=04"}},
        {"BC:CT=01", "BC:ST", {"ST=04"}},
    };
    for (const auto& c : cases) {
        // Settings last, so the cases cannot share a dongle: after BC:CP there would be no device
        // left for BC:CP=00 to remove.
        Dongle dongle;
        EXPECT_EQ(dongle.ask(c.setting), Lines{"OK"}) << c.setting;
        EXPECT_EQ(dongle.ask(c.query, c.after.size()), c.after) << c.setting;
    }
}

TEST(SimAnswers, ToggleConnectionSwitchesBetweenConnectedAndIdle) {
    Dongle dongle;
    // The default state is ST=04, so the first toggle gives ST=01, the second goes back to ST=04
    // and the third shows that the cycle repeats.
    for (const char* expected : {"ST=01", "ST=04", "ST=01"}) {
        ASSERT_EQ(dongle.ask("BC:TC=00"), Lines{"OK"});
        EXPECT_EQ(dongle.ask("BC:ST"), Lines{expected});
    }
}

// The version string selects the variant: with the default 2.1.5b the dongle takes IQ and refuses
// MD=01, with AS1.0.2 it is the other way round. The refusal is ER=01, not the ER=02 given to an
// unknown header.
TEST(SimAnswers, PairingCommandDependsOnTheVariant) {
    Dongle source;
    EXPECT_EQ(source.ask("BC:MD=01"), Lines{"ER=01"});
    EXPECT_EQ(source.ask("BC:IQ"), Lines{"OK"});

    DongleState sinkState;
    sinkState.version = "AS1.0.2";
    Dongle sink(sinkState);
    EXPECT_EQ(sink.ask("BC:IQ"), Lines{"ER=01"});
    EXPECT_EQ(sink.ask("BC:MD=01"), Lines{"OK"});
    EXPECT_EQ(sink.ask("BC:MD"), Lines{"MD=01"});
}

TEST(SimAnswers, FactoryDefaultsRestoreTheStartStateButKeepTheVersion) {
    Dongle dongle;
    // Set while the dongle is running, so the version differs from the default one that a full
    // reset would bring back.
    dongle.sim.setVersion("3.0.0");
    for (const char* setting : {"BC:AM=02", "BC:FT=00", "BC:BN=Other", "BC:CP"}) {
        ASSERT_EQ(dongle.ask(setting), Lines{"OK"}) << setting;
    }
    EXPECT_EQ(dongle.ask("BC:FD"), Lines{"OK"});
    // The expected state is the default one with just the version replaced; comparing whole states
    // also catches a field that the settings above did not touch.
    DongleState expected;
    expected.version = "3.0.0";
    EXPECT_EQ(dongle.sim.state(), expected);
}

TEST(SimAnswers, RejectsBadAndImpossibleCommandsWithoutChangingState) {
    struct Case {
        std::string command;
        const char* reply;
    };
    // ER=02 answers what cannot be read as a command: an unknown or lower-case header, a missing
    // prefix, a value of the wrong length or out of range. ER=01 answers a well-formed command
    // that cannot be carried out, such as a position past the end of the list. Two-digit values
    // must have exactly two digits, so both "2" and "002" are refused.
    const Case cases[] = {
        {"BC:ZZ", "ER=02"},
        {"BC:ZZ=01", "ER=02"},
        {"", "ER=02"},
        {"VR", "ER=02"},
        {"BC:", "ER=02"},
        {"bc:vr", "ER=02"},
        {"BC:vr", "ER=02"},
        {"BC:AM02", "ER=02"},
        {"BC:AM=", "ER=02"},
        {"BC:AM=2", "ER=02"},
        {"BC:AM=002", "ER=02"},
        {"BC:AM=GG", "ER=02"},
        {"BC:AM=03", "ER=02"},
        {"BC:LF=02", "ER=02"},
        {"BC:BM=08", "ER=02"},
        {"BC:FT=08", "ER=02"},
        {"BC:VR=01", "ER=02"},
        {"BC:ST=04", "ER=02"},
        {"BC:IQ=01", "ER=02"},
        {"BC:TC", "ER=02"},
        {"BC:BN=", "ER=02"},
        {"BC:BN=1234567890123456789012345678901", "ER=02"},
        {"BC:BN=\xFF\xFE", "ER=02"},
        {"BC:BE=", "ER=02"},
        {"BC:BE=12345678901234567", "ER=02"},
        {"BC:CP=02", "ER=01"},  // two devices: positions 0 and 1
        {"BC:TC=05", "ER=01"},
        {"BC:CT=02", "ER=01"},
    };
    // The cases share one dongle on purpose: a change made by any of them is still there for the
    // comparison with the default state after the loop.
    Dongle dongle;
    for (const auto& c : cases) {
        EXPECT_EQ(dongle.ask(c.command), Lines{c.reply}) << c.command;
    }
    EXPECT_EQ(dongle.sim.state(), DongleState{});
}

}  // namespace
}  // namespace corvane::sim::test
