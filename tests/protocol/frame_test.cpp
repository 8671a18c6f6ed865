// The frame of a command and of a received message.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "describe.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using test::printable;

TEST(Frame, CommandIsPrefixedAndEndsInCrLf) {
    const WrenMessage query(true, "VR", std::nullopt);
    EXPECT_EQ(query.bytes, "BC:VR\r\n");
    EXPECT_EQ(query.bytes.size(), 7u);

    const WrenMessage setting(true, "AM", Bytes("02"));
    EXPECT_EQ(setting.bytes, "BC:AM=02\r\n");
    EXPECT_EQ(setting.bytes.size(), 10u);
    EXPECT_TRUE(setting.isSend);
    EXPECT_EQ(setting.header, "AM");
}

TEST(Frame, EmptyPayloadStillWritesTheSeparator) {
    EXPECT_EQ(WrenMessage(true, "BN", Bytes()).bytes, "BC:BN=\r\n");
    EXPECT_EQ(WrenMsgBn(true, "").bytes, "BC:BN=\r\n");
}

TEST(Frame, ReceivedMessageHasNoPrefix) {
    const WrenMessage received(false, "ST", Bytes("04"));
    EXPECT_EQ(received.bytes, "ST=04\r\n");
    EXPECT_FALSE(received.isSend);
    EXPECT_EQ(WrenMessage(false, "OK", std::nullopt).bytes, "OK\r\n");
}

TEST(Frame, PayloadBytesAreWrittenUnchanged) {
    const Bytes payload = "\0\xff\xc3\xa9,="s;
    EXPECT_EQ(printable(WrenMessage(true, "XX", payload).bytes), printable("BC:XX=" + payload + "\r\n"));
}

TEST(Frame, UnknownMessageIsTildesAlone) {
    const WrenMsgUnknown unknown(false);
    EXPECT_EQ(unknown.header, "~~");
    EXPECT_EQ(unknown.bytes, "~~\r\n");
    const MessagePtr made = WrenMsgUnknown::create_valid_msg("ZZ=01");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->bytes, "~~\r\n");
    EXPECT_FALSE(made->isSend);
}

// A CR or LF in a command's text would let the text end the frame and smuggle
// in a command of its own ("BC:CP" clears every device).
TEST(Frame, CommandTextWithLineEndIsRefused) {
    EXPECT_THROW(WrenMsgBn(true, "Party\r\nBC:CP"), std::invalid_argument);
    EXPECT_THROW(WrenMsgBn(true, "Party\n"), std::invalid_argument);
    EXPECT_THROW(WrenMsgBe(true, "key\r"), std::invalid_argument);
    EXPECT_THROW(WrenMessage(true, "BN", Bytes("\r\n")), std::invalid_argument);
    // Received messages are never written; a lone CR in a received line is kept.
    EXPECT_EQ(WrenMsgVr(false, "1.0\r").bytes, "VR=1.0\r\r\n");
}

}  // namespace
}  // namespace corvane
