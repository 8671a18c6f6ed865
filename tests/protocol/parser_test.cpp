// Routing of received lines by their header.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/diag.h"
#include "describe.h"
#include "protocol/messages.h"
#include "protocol/wren_parser.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using test::printable;

// GoogleTest builds a new fixture for each test, so the diagnostics one test counts cannot come
// from another.
class Parser : public ::testing::Test {
protected:
    // Folds the ways a run can end into one string to compare: the described message, "none" for a
    // null pointer, "ParseError" for that exception. Any other exception escapes and fails the
    // test.
    std::string outcome(const Bytes& line) {
        try {
            MessagePtr m = parser.run(line);
            return m ? test::describe(*m) : "none";
        } catch (const ParseError&) {
            return "ParseError";
        }
    }

    diag::Recorder diags;
    WrenParser parser;
};

TEST_F(Parser, RoutesExactlyTheFourteenReceivedHeaders) {
    std::set<std::string> keys;
    for (const auto& [header, reader] : WrenParser::MSG_HEADERS) keys.insert(header);
    EXPECT_EQ(keys, (std::set<std::string>{"AC", "AD", "AM", "BM", "BN", "ER", "FN", "FT", "LA", "LF", "OK", "PL",
                                           "ST", "VR"}));
}

TEST_F(Parser, LineShorterThanTwoBytesGivesNoMessage) {
    // The s suffix keeps the length: "\0"s is one byte, where a plain literal would stop at the
    // NUL and repeat the empty case.
    for (const Bytes& line : {""s, "A"s, "\xff"s, "\0"s}) {
        SCOPED_TRACE(printable(line));
        EXPECT_EQ(outcome(line), "none");
    }
    EXPECT_TRUE(diags.lines().empty());
}

TEST_F(Parser, NonAsciiHeaderByteRaises) {
    // The literal is split after \xff because C is a hex digit and would be read as part of the
    // escape. One bad byte is enough, in the first place ("\xffC") or the second ("A\x80").
    for (const Bytes& line : {"\xff\xff"s, "\xff" "C=06"s, "A\x80"s, "O\xcb"s}) {
        SCOPED_TRACE(printable(line));
        EXPECT_EQ(outcome(line), "ParseError");
    }
    EXPECT_TRUE(diags.lines().empty());
}

TEST_F(Parser, UnroutedHeaderGivesUnknownMessageWithoutDiagnostic) {
    // BE and MD have readers of their own but are not routed; headers are case-sensitive.
    for (const Bytes& line : {"ZZ=01"s, "~~"s, "ok"s, "BE=01"s, "MD=01"s, "CP=0A"s, "Ok"s, "am=01"s, "\0\0"s}) {
        SCOPED_TRACE(printable(line));
        const MessagePtr m = parser.run(line);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(dynamic_cast<const WrenMsgUnknown*>(m.get()), nullptr);
        EXPECT_EQ(m->header, "~~");
        EXPECT_EQ(m->bytes, "~~\r\n");
        EXPECT_FALSE(m->isSend);
    }
    EXPECT_TRUE(diags.lines().empty());
}

TEST_F(Parser, RoutedHeaderIsTracedBeforeItsReaderRuns) {
    // Each routed header alone: traced, then its reader decides. Only OK takes
    // a bare header; AC has no codec digits and raises.
    for (const auto& [header, reader] : WrenParser::MSG_HEADERS) {
        SCOPED_TRACE(header);
        // Without this, front() and size() would speak of the headers before this one as well.
        diags.clear();
        const std::string expected = header == "OK" ? "OK" : header == "AC" ? "ParseError" : "none";
        EXPECT_EQ(outcome(header), expected);
        ASSERT_FALSE(diags.lines().empty());
        EXPECT_EQ(diags.lines().front(), "WrenParser: create a " + header + " message");
        EXPECT_EQ(diags.lines().size(), 1u);
    }
}

TEST_F(Parser, LongerOkLineIsRefusedWithItsOwnDiagnostic) {
    EXPECT_EQ(outcome("OK=1"), "none");
    // The order matters: OK is a routed header, so the trace comes first and the reader's refusal
    // of the extra "=1" second.
    EXPECT_EQ(diags.lines(), (std::vector<std::string>{"WrenParser: create a OK message", "OK msg create failed"}));
}

TEST_F(Parser, ParseErrorOfAReaderPassesThrough) {
    EXPECT_THROW(parser.run("ER=0A"), ParseError);
    // The trace is still there because it was written before the reader raised.
    EXPECT_EQ(diags.lines(), (std::vector<std::string>{"WrenParser: create a ER message"}));
}

}  // namespace
}  // namespace corvane
