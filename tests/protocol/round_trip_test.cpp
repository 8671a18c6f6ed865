// A received message's frame is built from the fields it read. For the
// canonical form of a line that is the line itself plus CR LF; other forms
// come out in canonical form.
#include <gtest/gtest.h>

#include <string>

#include "base/diag.h"
#include "describe.h"
#include "protocol/wren_parser.h"

namespace corvane {
namespace {

using test::printable;

struct RoundTrip {
    Bytes line;
    Bytes frame;  // empty: the line itself plus CR LF
};

const std::string addr = "0123456789AB";

const RoundTrip cases[] = {
    // Canonical forms.
    {"AC=03", ""},
    {"AC=0A,C8,01F4", ""},
    {"AC=06,00,0000", ""},
    {"AD=" + addr, ""},
    {"AM=02", ""},
    {"BM=07", ""},
    {"LA=05", ""},
    {"LF=01", ""},
    {"FT=07", ""},
    {"ST=0B", ""},
    {"ER=01", ""},
    {"OK", ""},
    {"FN=03", ""},
    {"FN=00," + addr + ",Caf\xc3\xa9 speaker", ""},
    {"PL=02," + addr + ",raw \xff name", ""},
    {"VR=AS2.1.7", ""},
    // Other forms, rewritten from the fields read.
    {"AM=0a", "AM=0A\r\n"},
    {"AM=02,rest", "AM=02\r\n"},
    {"AC=06", "AC=06,00,0000\r\n"},
    {"AC=03,C8,0100", "AC=03\r\n"},
    {"AC=4", "AC=04\r\n"},
    {"FN=00," + addr, "FN=00," + addr + ",No Name\r\n"},
    {"FN=00," + addr + ",a\xff" "b", "FN=00," + addr + ",ab\r\n"},
    {"BN=Party", "BN\r\n"},  // a received name is not written back into the frame
};

TEST(RoundTrip, ReceivedFrameIsBuiltFromTheFieldsRead) {
    diag::Recorder quiet;
    const WrenParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.line));
        const MessagePtr m = parser.run(c.line);
        ASSERT_NE(m, nullptr);
        const Bytes expected = c.frame.empty() ? c.line + "\r\n" : c.frame;
        EXPECT_EQ(printable(m->bytes), printable(expected));
        EXPECT_FALSE(m->isSend);
    }
}

}  // namespace
}  // namespace corvane
