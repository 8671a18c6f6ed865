// What each message type reads from a received line, and the commands it builds.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/diag.h"
#include "describe.h"
#include "protocol/messages.h"
#include "protocol/wren_parser.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using test::printable;

// A new parser for each line keeps one case from influencing the next. The signature is that of a
// type's own reader, so either can stand in ReadCase::reader.
MessagePtr parse(const Bytes& line) { return WrenParser().run(line); }

struct ReadCase {
    Bytes line;
    std::string expected;  // describe() of the message, "none" or "ParseError"
    // Rows may name a type's create_valid_msg instead, which is how BE and MD are read here:
    // through the parser their lines only give "~~".
    WrenParser::Reader reader = &parse;
};

// Twelve bytes, which the length rules in the rows build on: "AD=" plus this is 15, "FN=00," plus
// this is 18, and a comma with one more character makes 20. It must stay above the two tables,
// because objects in one source file are initialised in the order of their definition and the rows
// use it while they are built.
const std::string addr = "0123456789AB";

// "none" stands for a line whose length the type refuses, "ParseError" for an accepted length with
// unreadable content. AC refuses no length: "AC=07,zz" has eight bytes, so only positions 3-4 are
// read and the zz is never looked at, whereas the thirteen bytes of "AC=06,X8,01F4" make X8 a
// field that must parse. In FN the address is read strictly but the name leniently, so a name of
// just \xff ends up present and empty ("name="), not absent ("name=-"). Literals such as "\xff"
// "aker" are split because a hex escape swallows every hex digit after it.
const ReadCase readCases[] = {
    // AC: five bytes, thirteen bytes, anything else from positions 3-4 as far as they reach.
    {"AC=06", "AC codec=6 rssi=0 rate=0"},
    {"AC=0A,C8,01F4", "AC codec=10 rssi=200 rate=500"},
    {"AC=06,c8,01f4", "AC codec=6 rssi=200 rate=500"},
    {"AC=03,C8,0100", "AC codec=3 rssi=200 rate=256"},
    {"AC=4", "AC codec=4 rssi=0 rate=0"},
    {"AC=06,C8", "AC codec=6 rssi=0 rate=0"},
    {"AC=07,zz", "AC codec=7 rssi=0 rate=0"},
    {"AC=06,C8,01F4,", "AC codec=6 rssi=0 rate=0"},
    {"AC=", "ParseError"},
    {"AC", "ParseError"},
    {"AC=0G", "ParseError"},
    {"AC= 6", "ParseError"},
    {"AC=-1", "ParseError"},
    {"AC=06,C8,01G4", "ParseError"},
    {"AC=06,X8,01F4", "ParseError"},
    // AD: exactly fifteen bytes, raw.
    {"AD=" + addr, "AD addr=" + addr},
    {"AD=\xff\xfe" "3456789AB\x80", "AD addr=\\xFF\\xFE3456789AB\\x80"},
    {"AD=0123456789A", "none"},
    {"AD=" + addr + "C", "none"},
    // AM, LF, FT: five bytes or more, later bytes ignored.
    {"AM=0A", "AM mode=10"},
    {"AM=0a", "AM mode=10"},
    {"AM=02x", "AM mode=2"},
    {"AM=0", "none"},
    {"AM=zz", "ParseError"},
    {"LF=01", "LF mode=1"},
    {"LF=01,trailing", "LF mode=1"},
    {"FT=07", "FT feature=7"},
    {"FT=07\xff", "FT feature=7"},
    {"FT=+7", "ParseError"},
    // BM, LA, ST: exactly five bytes.
    {"BM=05", "BM mode=5"},
    {"BM=05x", "none"},
    {"LA=05", "LA state=5"},
    {"LA=0", "none"},
    {"ST=0B", "ST state=11"},
    {"ST=0B0", "none"},
    {"ST=0 ", "ParseError"},
    // ER: exactly five bytes, two decimal digits.
    {"ER=01", "ER error=1"},
    {"ER=02", "ER error=2"},
    {"ER=0A", "ParseError"},
    {"ER=-1", "ParseError"},
    {"ER=1", "none"},
    {"ER=010", "none"},
    // BN, VR: four bytes or more, strict UTF-8.
    {"BN=", "none"},
    {"BN=Party", "BN name=Party"},
    {"BN=F\xc3\xaate", "BN name=F\\xC3\\xAAte"},
    {"BN=Party\xff", "ParseError"},
    {"BN=\xc0\x80", "ParseError"},
    {"BN=\xed\xa0\x80", "ParseError"},
    {"VR=", "none"},
    {"VR=AS2.1.7", "VR verStr=AS2.1.7"},
    {"VR=1.\xe2\x82", "ParseError"},
    // FN: five (end of list), eighteen (no name), twenty or more (named); 19 and others refused.
    {"FN=03", "FN index=3 btAddress=- name=-"},
    {"FN=0", "none"},
    {"FN=03,", "none"},
    {"FN=00," + addr.substr(1), "none"},
    {"FN=00," + addr, "FN index=0 btAddress=" + addr + " name=No Name"},
    {"FN=00," + addr + ",", "none"},
    {"FN=00," + addr + ",X", "FN index=0 btAddress=" + addr + " name=X"},
    {"FN=1F," + addr + ",My Phone", "FN index=31 btAddress=" + addr + " name=My Phone"},
    {"FN=01," + addr + ",My \xffPho\xe2\x82ne\xc3", "FN index=1 btAddress=" + addr + " name=My Phone"},
    {"FN=01," + addr + ",\xff", "FN index=1 btAddress=" + addr + " name="},
    {"FN=01,0123456789A\xff,Phone", "ParseError"},
    {"FN=01,0123456789A\xff", "ParseError"},
    {"FN=0x," + addr + ",Phone", "ParseError"},
    {"FN=0x", "ParseError"},
    // OK: exactly two bytes.
    {"OK", "OK"},
    {"OK=", "none"},
    // PL: twenty bytes or more, raw address and name.
    {"PL=02," + addr + ",Spe\xff" "aker", "PL index=2 addr=" + addr + " name=Spe\\xFFaker"},
    {"PL=02," + addr + ",", "none"},
    {"PL=zz," + addr + ",Speaker", "ParseError"},
    // Readers of the two types the parser does not route.
    {"BE=01", "BE key=01", &WrenMsgBe::create_valid_msg},
    {"BE=1", "none", &WrenMsgBe::create_valid_msg},
    {"BE=010", "none", &WrenMsgBe::create_valid_msg},
    {"BE=\xff\xff", "ParseError", &WrenMsgBe::create_valid_msg},
    {"MD=01", "MD mode=1", &WrenMsgMd::create_valid_msg},
    {"MD=01x", "MD mode=1", &WrenMsgMd::create_valid_msg},
    {"MD=1", "none", &WrenMsgMd::create_valid_msg},
    // Unrouted headers.
    {"BE=01", "~~"},
    {"MD=01", "~~"},
};

TEST(Catalogue, ReceivedLinesGiveTheirFieldsOrNothingOrAParseError) {
    diag::Recorder quiet;
    for (const auto& c : readCases) {
        SCOPED_TRACE(printable(c.line));
        // outcome() turns a null result and a ParseError into words, so all three kinds of result
        // compare as text. Another exception type is not caught there and fails the test.
        EXPECT_EQ(test::outcome(c.reader, c.line), c.expected);
    }
}

struct FrameCase {
    const char* what;
    // Held as a function so that the message is constructed inside the test. Built directly in the
    // table, a constructor that throws would end the program during static initialisation, before
    // any test ran.
    std::function<Bytes()> build;
    Bytes expected;
};

// T is named by the caller and the argument types are deduced. The arguments are taken and
// captured by value, since the returned function runs long after this call has ended.
template <typename T, typename... Args>
std::function<Bytes()> frame(Args... args) {
    // The lambda returns by value, so the bytes are copied out before the temporary message is
    // destroyed.
    return [=] { return T(args...).bytes; };
}

// A true first argument gives a command with the BC: prefix, false the form without it; types such
// as CP and CT take no such flag. Leaving a value out differs from giving an empty one: BN without
// a name is the query "BC:BN", with an empty string it is "BC:BN=". For AC, codec 10 with 1 and 2
// becomes 0A,01,0002, while codec 3 drops both later numbers. Received AD and PL frames carry
// their last argument as it stands, not the separate fields.
const FrameCase frameCases[] = {
    // Queries.
    {"VR query", frame<WrenMsgVr>(true), "BC:VR\r\n"},
    {"AM query", frame<WrenMsgAm>(true), "BC:AM\r\n"},
    {"AC query", frame<WrenMsgAc>(true), "BC:AC\r\n"},
    {"ST query", frame<WrenMsgSt>(true), "BC:ST\r\n"},
    {"LA query", frame<WrenMsgLa>(true), "BC:LA\r\n"},
    {"LF query", frame<WrenMsgLf>(true), "BC:LF\r\n"},
    {"BM query", frame<WrenMsgBm>(true), "BC:BM\r\n"},
    {"BN query", frame<WrenMsgBn>(true), "BC:BN\r\n"},
    {"FT query", frame<WrenMsgFt>(true), "BC:FT\r\n"},
    {"FN query, fields ignored", frame<WrenMsgFn>(true, 3, std::string(addr), std::string("x")), "BC:FN\r\n"},
    {"AD query", frame<WrenMsgAd>(true, Bytes(addr), Bytes(addr)), "BC:AD\r\n"},
    {"PL query", frame<WrenMsgPl>(true, 1, Bytes(addr), Bytes("n"), Bytes("01,x")), "BC:PL\r\n"},
    {"BE query", frame<WrenMsgBe>(true), "BC:BE\r\n"},
    {"MD query", frame<WrenMsgMd>(true), "BC:MD\r\n"},
    {"VR with a version", frame<WrenMsgVr>(true, std::string("1.0")), "BC:VR\r\n"},
    // Settings.
    {"AM 1", frame<WrenMsgAm>(true, 1), "BC:AM=01\r\n"},
    {"AM 2", frame<WrenMsgAm>(true, 2), "BC:AM=02\r\n"},
    {"LF 1", frame<WrenMsgLf>(true, 1), "BC:LF=01\r\n"},
    {"BM 7", frame<WrenMsgBm>(true, 7), "BC:BM=07\r\n"},
    {"FT 5", frame<WrenMsgFt>(true, 5), "BC:FT=05\r\n"},
    {"MD 1", frame<WrenMsgMd>(true, 1), "BC:MD=01\r\n"},
    {"BN", frame<WrenMsgBn>(true, std::string("Caf\xc3\xa9")), "BC:BN=Caf\xc3\xa9\r\n"},
    {"BN empty", frame<WrenMsgBn>(true, std::string()), "BC:BN=\r\n"},
    {"BE", frame<WrenMsgBe>(true, std::string("s3cret")), "BC:BE=s3cret\r\n"},
    {"CP all", frame<WrenMsgCp>(), "BC:CP\r\n"},
    {"CP 10", frame<WrenMsgCp>(10), "BC:CP=0A\r\n"},
    {"TC 3", frame<WrenMsgTc>(3), "BC:TC=03\r\n"},
    {"CT", frame<WrenMsgCt>(), "BC:CT\r\n"},
    {"CT 1", frame<WrenMsgCt>(1), "BC:CT=01\r\n"},
    {"IQ", frame<WrenMsgIq>(), "BC:IQ\r\n"},
    {"DC", frame<WrenMsgDc>(), "BC:DC\r\n"},
    {"FD", frame<WrenMsgFd>(), "BC:FD\r\n"},
    // AC writes signal strength and rate only for codecs 06 and 0A.
    {"AC 06", frame<WrenMsgAc>(true, 6, 200, 500), "BC:AC=06,C8,01F4\r\n"},
    {"AC 0A", frame<WrenMsgAc>(false, 10, 1, 2), "AC=0A,01,0002\r\n"},
    {"AC 06 alone", frame<WrenMsgAc>(false, 6), "AC=06,00,0000\r\n"},
    {"AC 03", frame<WrenMsgAc>(true, 3, 200, 500), "BC:AC=03\r\n"},
    {"AC 0B", frame<WrenMsgAc>(false, 11, 200, 500), "AC=0B\r\n"},
    // Received forms.
    {"ER 2", frame<WrenMsgEr>(false, 2), "ER=02\r\n"},
    {"OK", frame<WrenMsgOk>(false), "OK\r\n"},
    {"FN end", frame<WrenMsgFn>(false, 3), "FN=03\r\n"},
    {"FN end, name ignored", frame<WrenMsgFn>(false, 3, std::nullopt, std::string("x")), "FN=03\r\n"},
    {"FN no name", frame<WrenMsgFn>(false, 1, std::string(addr)), "FN=01," + addr + ",No Name\r\n"},
    {"FN named", frame<WrenMsgFn>(false, 1, std::string(addr), std::string("Ph")), "FN=01," + addr + ",Ph\r\n"},
    {"BN received", frame<WrenMsgBn>(false, std::string("Party")), "BN\r\n"},
    {"BE received", frame<WrenMsgBe>(false, std::string("01")), "BE\r\n"},
    {"AD received", frame<WrenMsgAd>(false, Bytes(addr), Bytes("raw")), "AD=raw\r\n"},
    {"PL received", frame<WrenMsgPl>(false, 1, Bytes(addr), Bytes("n"), Bytes("01,x")), "PL=01,x\r\n"},
};

TEST(Catalogue, ConstructorsBuildTheirExactFrames) {
    for (const auto& c : frameCases) {
        SCOPED_TRACE(c.what);
        // Both sides are made printable so that a failure shows the line end as \x0D\x0A. No
        // difference is hidden, because printable() also escapes the backslash.
        EXPECT_EQ(printable(c.build()), printable(c.expected));
    }
}

TEST(Catalogue, FnCommandLeavesItsFieldsAbsent) {
    // As a command the message drops all three values it was given, and its frame is the bare
    // query.
    const WrenMsgFn query(true, 3, std::string(addr), std::string("Phone"));
    EXPECT_EQ(test::describe(query), "FN index=- btAddress=- name=- [isSend]");
    // A received entry with an address but no name gets the text "No Name"; one without an address
    // is the end of the list, so a name passed with it is dropped.
    EXPECT_EQ(test::describe(WrenMsgFn(false, 2, std::string(addr))), "FN index=2 btAddress=" + addr + " name=No Name");
    EXPECT_EQ(test::describe(WrenMsgFn(false, 2, std::nullopt, std::string("x"))), "FN index=2 btAddress=- name=-");
}

TEST(Catalogue, CommandOnlyTypesAreAlwaysCommands) {
    // These constructors take no send flag. The 1 and 0 given to CT and TC are their numbers, and
    // even the 0 leaves isSend true.
    EXPECT_TRUE(WrenMsgCp().isSend);
    EXPECT_TRUE(WrenMsgCt(1).isSend);
    EXPECT_TRUE(WrenMsgTc(0).isSend);
    EXPECT_TRUE(WrenMsgDc().isSend);
    EXPECT_TRUE(WrenMsgFd().isSend);
    EXPECT_TRUE(WrenMsgIq().isSend);
}

// A number that does not fit its digits would put a malformed frame on the
// wire (256 as "100", -1 as "-1"); the constructors refuse it.
TEST(Catalogue, NumberOutsideItsDigitsIsRefused) {
    // The values lie just outside the ranges or well beyond them: 0 to 255 for two hex digits, 0
    // to 65535 for four, 0 to 99 for the decimal ER. The signal strength and rate rows use codecs
    // 6 and 10 because those are the ones that write these fields. The lambdas need no capture for
    // addr, as it is a namespace-scope variable.
    const std::function<void()> builds[] = {
        [] { WrenMsgAm(true, 256); },           [] { WrenMsgFt(true, -1); },
        [] { WrenMsgCp(-1); },                  [] { WrenMsgTc(256); },
        [] { WrenMsgAc(true, 6, 256, 0); },     [] { WrenMsgAc(true, 10, 0, 65536); },
        [] { WrenMsgAc(true, 300); },           [] { WrenMsgEr(false, 100); },
        [] { WrenMsgFn(false, 256, std::string(addr)); },
    };
    for (std::size_t i = 0; i < std::size(builds); ++i) {
        SCOPED_TRACE(i);
        // The exact type matters: it is the one the encoding functions throw for a number that
        // does not fit, and a different exception fails the check.
        EXPECT_THROW(builds[i](), std::out_of_range);
    }
}

}  // namespace
}  // namespace corvane
