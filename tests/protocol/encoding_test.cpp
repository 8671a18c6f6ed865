// Field encodings: fixed-width numbers both ways, strict and lenient UTF-8.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "describe.h"
#include "protocol/encoding.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using test::printable;

// Small numbers are padded with zeros to the full width, as 500 becomes 01F4, because readers find
// fields by fixed positions.
TEST(Encoding, NumbersAreWrittenAsFixedWidthUppercaseDigits) {
    EXPECT_EQ(encoding::hex2(0), "00");
    EXPECT_EQ(encoding::hex2(10), "0A");
    EXPECT_EQ(encoding::hex2(255), "FF");
    EXPECT_EQ(encoding::hex4(500), "01F4");
    EXPECT_EQ(encoding::hex4(65535), "FFFF");
    EXPECT_EQ(encoding::dec2(7), "07");
    EXPECT_EQ(encoding::dec2(99), "99");
}

// Each limit is tested one step outside: 256, 65536 and 100 would need one more digit, and -1 has
// no digits to stand for it.
TEST(Encoding, ValueThatDoesNotFitItsDigitsIsRefused) {
    EXPECT_THROW(encoding::hex2(256), std::out_of_range);
    EXPECT_THROW(encoding::hex2(-1), std::out_of_range);
    EXPECT_THROW(encoding::hex4(65536), std::out_of_range);
    EXPECT_THROW(encoding::hex4(-1), std::out_of_range);
    EXPECT_THROW(encoding::dec2(100), std::out_of_range);
    EXPECT_THROW(encoding::dec2(-1), std::out_of_range);
}

TEST(Encoding, EveryHexValueReadsBackInEitherCase) {
    // All 65536 values are tried; the two-digit forms join in only while the value fits them, up
    // to 255 in hex and 99 in decimal. ASSERT ends the test at the first mismatch instead of
    // reporting thousands.
    for (int v = 0; v <= 0xFFFF; ++v) {
        const Bytes four = encoding::hex4(v);
        Bytes lower = four;
        // tolower() is undefined for negative values other than EOF, hence the step through
        // unsigned char.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(encoding::readHex(four, 0, 4, "f"), v);
        ASSERT_EQ(encoding::readHex(lower, 0, 4, "f"), v);
        if (v <= 0xFF) {
            ASSERT_EQ(encoding::readHex(encoding::hex2(v), 0, 2, "f"), v);
        }
        if (v <= 99) {
            ASSERT_EQ(encoding::readDec(encoding::dec2(v), 0, 2, "f"), v);
        }
    }
}

struct NumberCase {
    Bytes payload;  // read from position 3 of "XX=" + payload
    int base;
    int expected;  // -1: ParseError
};

TEST(Encoding, NumberIsReadOnlyFromDigitsOfItsBase) {
    // Two digits are asked for each time. "0A9" gives 10 because the 9 lies outside the field, and
    // "7" gives 7 because the line ends early. Blanks, signs and the 0x prefix, which the C
    // library's number functions would accept, must fail here. The s suffix keeps the leading NUL
    // of "\0" "1"s; as a plain C string it would end there and test an empty payload.
    const NumberCase cases[] = {
        {"0A", 16, 10},  {"0a", 16, 10},   {"fF", 16, 255}, {"7", 16, 7},  // the last one clipped at the end
        {"0A9", 16, 10}, {"09", 10, 9},    {"99", 10, 99},  {"0A", 10, -1},
        {" 7", 16, -1},  {"7 ", 16, -1},   {"+7", 16, -1},  {"-1", 16, -1},  {"-1", 10, -1},  // blanks, signs
        {"0x", 16, -1},  {"G0", 16, -1},   {"\xff" "0", 16, -1}, {"\0" "1"s, 16, -1},
        {"", 16, -1},    {"", 10, -1},                                    // no digits at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.payload) + " base " + std::to_string(c.base));
        const Bytes line = "XX=" + c.payload;
        const auto read = [&] {
            return c.base == 16 ? encoding::readHex(line, 3, 2, "f") : encoding::readDec(line, 3, 2, "f");
        };
        if (c.expected < 0) {
            EXPECT_THROW(read(), ParseError);
        } else {
            EXPECT_EQ(read(), c.expected);
        }
    }
    // The field starts beyond the two bytes of the line. This must surface as a ParseError like
    // other bad input, not as a range error from the string.
    EXPECT_THROW(encoding::readHex("XX", 3, 2, "f"), ParseError);
}

TEST(Encoding, ParseErrorNamesFieldAndPositionsButNotTheBytes) {
    try {
        // Two digits from position 3 are reported as 3-4, both ends included. The content zq must
        // stay out of the message.
        encoding::readHex("AC=zq", 3, 2, "WrenMsgAc codec");
        FAIL() << "no ParseError";
    } catch (const ParseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("WrenMsgAc codec"), std::string::npos) << text;
        EXPECT_NE(text.find("3-4"), std::string::npos) << text;
        EXPECT_EQ(text.find("zq"), std::string::npos) << text;
    }
    try {
        // The position counts from the start of the line, not of the field: three bytes of "BN="
        // and seven of hunter2 put the bad byte at 10.
        encoding::readUtf8Strict("BN=hunter2\xff", 3, encoding::toEnd, "WrenMsgBn name");
        FAIL() << "no ParseError";
    } catch (const ParseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("position 10"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
}

struct Utf8Case {
    Bytes text;
    bool valid;
    Bytes lenient;  // what lenient reading keeps
};

TEST(Encoding, Utf8StrictAcceptsOnlyWellFormedSequencesLenientDropsTheRest) {
    // Lenient reading drops bad bytes without a replacement character and goes on at the next byte
    // that can start a sequence. In \xf0\x9f\x98\xc3\xa9 the first three bytes are an unfinished
    // four-byte sequence and vanish, while \xc3\xa9 is kept whole. A surrogate such as
    // \xed\xa0\x80 loses all three bytes.
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"\0"s, true, "\0"s},
        {"Caf\xc3\xa9", true, "Caf\xc3\xa9"},
        {"\xc2\x80\xdf\xbf", true, "\xc2\x80\xdf\xbf"},                    // two-byte bounds
        {"\xe0\xa0\x80\xef\xbf\xbf", true, "\xe0\xa0\x80\xef\xbf\xbf"},    // three-byte bounds
        {"\xed\x9f\xbf\xee\x80\x80", true, "\xed\x9f\xbf\xee\x80\x80"},    // around the surrogates
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},  // four-byte bounds
        {"a\x80" "b", false, "ab"},                      // lone continuation byte
        {"\xc0\x80", false, ""},                         // overlong NUL
        {"\xc1\xbf", false, ""},                         // overlong
        {"\xe0\x9f\xbf", false, ""},                     // overlong three-byte
        {"\xf0\x8f\xbf\xbf", false, ""},                 // overlong four-byte
        {"\xed\xa0\x80x", false, "x"},                   // surrogate
        {"\xf4\x90\x80\x80", false, ""},                 // above U+10FFFF
        {"\xf5\x80\x80\x80", false, ""},
        {"\xff\xfe", false, ""},
        {"\xe2\x82" "A", false, "A"},                    // truncated, then ASCII
        {"\xf0\x9f\x98\xc3\xa9", false, "\xc3\xa9"},     // truncated, then a whole sequence
        {"end\xe2\x82", false, "end"},                   // truncated by the end of the text
        {"\xc2" "A\xc2\xa9", false, "A\xc2\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.text));
        const Bytes line = "XX=" + c.text;
        EXPECT_EQ(encoding::isValidUtf8(c.text), c.valid);
        if (c.valid) {
            // Valid text must come back byte for byte, including the NUL and the empty text.
            EXPECT_EQ(encoding::readUtf8Strict(line, 3, encoding::toEnd, "f"), c.text);
        } else {
            EXPECT_THROW(encoding::readUtf8Strict(line, 3, encoding::toEnd, "f"), ParseError);
        }
        const std::string kept = encoding::readUtf8Lenient(line, 3, encoding::toEnd);
        EXPECT_EQ(printable(kept), printable(c.lenient));
        // Dropping bytes joins what stood on either side, so the result is checked again: it must
        // be valid UTF-8 for every row, valid or not.
        EXPECT_TRUE(encoding::isValidUtf8(kept));
    }
}

TEST(Encoding, FieldsAreClippedToTheLine) {
    // A text field that starts past the end is empty, and one that is cut short gives what is
    // there. Numbers differ: without a single digit they are a ParseError.
    EXPECT_EQ(encoding::readRaw("PL=01", 6, 18), "");
    EXPECT_EQ(encoding::readRaw("AD=0123", 3, 15), "0123");
    EXPECT_EQ(encoding::readUtf8Strict("VR=", 3, encoding::toEnd, "f"), "");
    EXPECT_EQ(encoding::readUtf8Lenient("FN=", 19, encoding::toEnd), "");
}

}  // namespace
}  // namespace corvane
