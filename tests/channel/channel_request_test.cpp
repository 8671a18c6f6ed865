// The channel's one reader of requests, and the answers' round trip.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "channel/channel_request.h"

namespace corvane {
namespace {

// Checks the text form of requests and answers in both directions. Requests and answers are
// written to a line, parsed back and compared whole, so a field lost or altered on either side
// shows up as a mismatch. The writers end a line with a line end, while the parsers are given it
// without one, so the tests cut the last character in between. Bad requests go through a helper
// that reduces the parser's result to its reason, and bad answers must parse to nothing.
std::string refusal(const std::string& line) {
    auto parsed = parseChannelRequest(line);
    if (const auto* why = std::get_if<std::string>(&parsed)) return *why;
    // An accepted request gives the empty string, so a refusal has to carry a non-empty reason to
    // be told apart from it.
    return "";
}

TEST(ChannelRequest, EveryRequestSurvivesItsLine) {
    using K = RemoteCommand::Kind;
    using Op = ChannelRequest::Op;
    // The command's fields are kind, setting, number, text and index; those a kind does not use
    // stay empty or zero. The name with quotes and an umlaut needs JSON escaping and intact UTF-8.
    // The key has 16 characters; one of 17 is refused in the next test.
    const ChannelRequest cases[] = {
        {Op::Status, {}},
        {Op::Watch, {}},
        {Op::Log, {}},
        {Op::Command, {K::Setting, "led", 1, "", 0}},
        {Op::Command, {K::Setting, "audio-mode", 2, "", 0}},
        {Op::Command, {K::Setting, "broadcast-name", 0, "Küche \"1\"", 0}},
        {Op::Command, {K::Setting, "broadcast-key", 0, "0123456789abcdef", 0}},
        {Op::Command, {K::Toggle, "", 0, "", 3}},
        {Op::Command, {K::Forget, "", 0, "", 0}},
        {Op::Command, {K::ForgetAll, "", 0, "", 0}},
        {Op::Command, {K::Pair, "", 0, "", 0}},
    };
    for (const auto& request : cases) {
        const std::string line = channelRequestLine(request);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        // The first line end must also be the last character: one left unescaped inside a value
        // would split the request in two for a reader that goes line by line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        auto parsed = parseChannelRequest(std::string_view(line).substr(0, line.size() - 1));
        // Stops here on a refusal, since taking the request out of the variant below would throw.
        // The reason is read only when the assertion fails.
        ASSERT_TRUE(std::holds_alternative<ChannelRequest>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<ChannelRequest>(parsed), request);
    }
}

// Whatever is not a request this version knows, with values in range, is
// refused with a reason, and nothing is taken from it.
TEST(ChannelRequest, MalformedOrHostileRequestsAreRefused) {
    // Left open after the command member: each case appends the command's value and the brace that
    // closes the request.
    const char* cmd = R"({"corvane":1,"op":"command","command":)";
    // Many cases are one step away from a valid request, so that a single rule decides. Audio mode
    // 2 passes above and 3 is refused here; 4294967297 is 2^32 + 1, which would turn into the
    // valid mode 1 if cut to 32 bits before the range check. In the repeated "number", 1 and 0 are
    // both fine for the LED, so the repetition itself must be refused.
    const std::string cases[] = {
        "",
        "show",
        "not json",
        "[1,2]",
        "{}",
        R"({"corvane":2,"op":"status"})",
        R"({"corvane":"1","op":"status"})",
        R"({"corvane":1.0,"op":"status"})",
        R"({"corvane":1})",
        R"({"corvane":1,"op":"quit"})",
        R"({"corvane":1,"op":7})",
        R"({"corvane":1,"op":"command"})",
        std::string(cmd) + R"("led"})",
        std::string(cmd) + R"({"kind":"reboot"}})",
        std::string(cmd) + R"({"kind":"setting","setting":"volume","number":1}})",
        std::string(cmd) + R"({"kind":"setting","setting":"led"}})",
        std::string(cmd) + R"({"kind":"setting","setting":"led","number":2}})",
        std::string(cmd) + R"({"kind":"setting","setting":"led","number":-1}})",
        std::string(cmd) + R"({"kind":"setting","setting":"led","number":true}})",
        std::string(cmd) + R"({"kind":"setting","setting":"audio-mode","number":3}})",
        std::string(cmd) + R"({"kind":"setting","setting":"audio-mode","number":4294967297}})",
        std::string(cmd) + R"({"kind":"setting","setting":"broadcast-name","text":""}})",
        std::string(cmd) + R"({"kind":"setting","setting":"broadcast-name","text":"a\r\nBC:CP"}})",
        std::string(cmd) + R"({"kind":"setting","setting":"broadcast-name","text":"0123456789012345678901234567890"}})",
        std::string(cmd) + R"({"kind":"setting","setting":"broadcast-name","number":1}})",
        std::string(cmd) + R"({"kind":"setting","setting":"broadcast-key","text":"0123456789abcdefX"}})",
        std::string(cmd) + R"({"kind":"toggle"}})",
        std::string(cmd) + R"({"kind":"toggle","index":-1}})",
        std::string(cmd) + R"({"kind":"forget","index":100}})",
        std::string(R"({"corvane":1,"op":"status","pad":")") + std::string(1100, 'x') + "\"}",
        std::string(2000, '['),
        "\xEF\xBB\xBF" R"({"corvane":1,"op":"status"})",
        R"( {"corvane":1,"op":"status"})",
        R"({"corvane":1,"op":"status","op":"log"})",
        R"({"corvane":1,"corvane":1,"op":"status"})",
        std::string(cmd) + R"({"kind":"setting","setting":"led","number":1,"number":0}})",
    };
    for (const auto& line : cases) {
        // Keeps the trace readable for the cases of more than a thousand characters.
        SCOPED_TRACE(line.substr(0, 120));
        EXPECT_NE(refusal(line), "");
    }
    // A C1 control, written as an escape, is refused as the window refuses it.
    EXPECT_NE(refusal(std::string(cmd) + R"({"kind":"setting","setting":"broadcast-name","text":"a\u0085b"}})"), "");
    // Members it does not know are left alone.
    EXPECT_EQ(refusal(R"({"corvane":1,"op":"status","client":"corvanectl 1.1"})"), "");
}

TEST(ChannelRequest, AnswersCarryTheWholeStatus) {
    DongleStatus status;
    status.present = true;
    status.port = "/dev/ttyACM0";
    status.version = "AS-2.1.0";
    status.a2dpSink = true;
    status.sourceState = 4;
    status.codec = CodecInUse{6, 196, 420};
    status.audioMode = 2;
    status.broadcastName = "Wohnzimmer";
    status.feature = 5;
    status.devices = std::vector<RecentDevice>{{"Buds", "A1B2C3D4E5F6"}, {"Kopfhörer", "001122334455"}};
    status.openFailure = OpenFailure{OpenFailure::Kind::PermissionDenied, "dialout"};
    // A status holds one open failure at a time, so the form that names the process holding the
    // port needs a status of its own.
    DongleStatus held;
    held.openFailure = OpenFailure{OpenFailure::Kind::InUse, "", PortHolder{"minicom", 4711}};
    // An absent status and a default one are different answers, and both are covered, as are an
    // error alone and a log line alone.
    const ChannelAnswer cases[] = {
        {CHANNEL_DONE, "", status, std::string("codec"), std::nullopt},
        {CHANNEL_DONE, "", held, std::nullopt, std::nullopt},
        {CHANNEL_DONE, "", DongleStatus{}, std::nullopt, std::nullopt},
        {CHANNEL_REFUSED, "the dongle refused the command (ER)", std::nullopt, std::nullopt, std::nullopt},
        {CHANNEL_DONE, "", std::nullopt, std::nullopt, std::string("WrenStateMachine reset bypass")},
    };
    for (const auto& answer : cases) {
        const std::string line = channelAnswerLine(answer);
        SCOPED_TRACE(line);
        auto back = parseChannelAnswer(std::string_view(line).substr(0, line.size() - 1));
        // Parsing gives an empty result on failure, so this must hold before the fields are read.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->exitCode, answer.exitCode);
        EXPECT_EQ(back->error, answer.error);
        EXPECT_EQ(back->status, answer.status);
        EXPECT_EQ(back->field, answer.field);
        EXPECT_EQ(back->log, answer.log);
    }
    // The last two are complete answers with one bad value each: an exit code of 9, and a status
    // whose "present" is a string. A fault inside the nested status must reject the whole answer,
    // not just leave the status out.
    for (const char* broken : {"", "{}", "[]", R"({"corvane":1,"exit_code":9,"error":null,"status":null,"field":null,"log":null})",
                               R"({"corvane":1,"exit_code":0,"error":null,"status":{"present":"yes"},"field":null,"log":null})"}) {
        EXPECT_FALSE(parseChannelAnswer(broken)) << broken;
    }
}

}  // namespace
}  // namespace corvane
