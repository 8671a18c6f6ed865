// The command line: every verb as it is meant to be typed, every usage error
// and bad value refused with exit code 2 before a dongle is even opened, and
// the help made from the same tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/command_line.h"
#include "ctl/exit_code.h"
#include "tests/ctl/ctl_rig.h"

namespace corvane::ctl {
namespace {

using Args = std::vector<std::string>;

// No case here may open a dongle; one that does fails, named by its trace.
constexpr auto noDongle = test::unexpectedDongle;

// Calls parseCommandLine directly rather than runCtl, so a row judges the parse alone and nothing
// is carried out.
TEST(CommandLine, EachVerbIsReadWithItsArgumentsAndOptions) {
    struct Case {
        Args args;
        Verb verb;
        // Runs even when the verb differs, because that comparison is an EXPECT; a row that
        // follows a pointer such as i.setting relies on the parse having filled it.
        std::function<void(const Invocation&)> check;
    };
    const Case cases[] = {
        {{"status"}, Verb::Status, [](const Invocation& i) { EXPECT_FALSE(i.json); }},
        {{"--json", "status"}, Verb::Status, [](const Invocation& i) { EXPECT_TRUE(i.json); }},
        {{"status", "--json"}, Verb::Status, [](const Invocation& i) { EXPECT_TRUE(i.json); }},
        {{"--timeout", "0.5", "devices"}, Verb::Devices,
         [](const Invocation& i) { EXPECT_EQ(i.timeout, std::chrono::milliseconds(500)); }},
        {{"set", "audio-mode", "gaming"}, Verb::Set,
         [](const Invocation& i) {
             EXPECT_STREQ(i.setting->name, "audio-mode");
             // The number is the place of the word in high-quality|gaming|broadcast counted from
             // zero, so gaming is 1.
             EXPECT_EQ(i.value.number, 1);
         }},
        {{"set", "led", "off"}, Verb::Set, [](const Invocation& i) { EXPECT_EQ(i.value.number, 0); }},
        {{"set", "broadcast-name", "Living Room"}, Verb::Set,
         [](const Invocation& i) { EXPECT_EQ(i.value.text, "Living Room"); }},
        // Ten characters of three bytes each: 30 bytes, the most a name may have.
        {{"set", "broadcast-name", "日本語日本語日本語日"}, Verb::Set,
         [](const Invocation& i) { EXPECT_EQ(i.value.text.size(), 30u); }},
        {{"set", "broadcast-key"}, Verb::Set, [](const Invocation& i) { EXPECT_TRUE(i.value.text.empty()); }},
        {{"toggle", "Kestrel"}, Verb::Toggle, [](const Invocation& i) { EXPECT_EQ(i.device, "Kestrel"); }},
        {{"forget", "1"}, Verb::Forget, [](const Invocation& i) { EXPECT_FALSE(i.all); }},
        {{"forget", "--all"}, Verb::Forget, [](const Invocation& i) { EXPECT_TRUE(i.all); }},
        {{"pair"}, Verb::Pair, [](const Invocation&) {}},
        {{"watch", "--waybar"}, Verb::Watch, [](const Invocation& i) { EXPECT_TRUE(i.waybar); }},
        {{"--trace", "log"}, Verb::Log, [](const Invocation& i) { EXPECT_TRUE(i.trace); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParsedCommandLine parsed = parseCommandLine(c.args);
        // Has to be an ASSERT, since the next lines dereference the invocation. The first row that
        // doesn't parse therefore ends the test, and the rows after it are not tried.
        ASSERT_TRUE(parsed.invocation) << parsed.err;
        EXPECT_EQ(parsed.invocation->verb, c.verb);
        c.check(*parsed.invocation);
    }
}

// Goes through the whole of corvanectl with runCtl, so the exit code, both output streams and the
// count of opened dongles are judged together.
TEST(CommandLine, UsageErrorsAndBadValuesEndWithCode2BeforeAnyDongleIsOpened) {
    // One byte over the limit of 30. The limit counts bytes, not characters: the Japanese name in
    // the table below has only eleven characters but 33 bytes, and is refused as well.
    const std::string longName(31, 'n');
    struct Case {
        Args args;
        std::string says;  // a piece of the sentence
    };
    // The rows for ON, 2, 1, true and "of" pin down that a choice is matched as the exact word: no
    // other case, no number in its place and no shortened form. An empty value is an error with
    // its own sentence for broadcast-name, while other settings say that a value is needed.
    const Case cases[] = {
        {{}, "no verb given"},
        {{"reboot"}, "reboot"},
        {{"status", "extra"}, "extra"},
        {{"--timeout", "0", "status"}, "timeout"},
        {{"--timeout", "soon", "status"}, "timeout"},
        {{"set"}, "SETTING"},
        {{"set", "volume", "3"}, "there is no setting 'volume'"},
        {{"set", "led"}, "needs a value: on|off"},
        {{"set", "led", "yes"}, "'yes' is not a value of led; use on|off"},
        {{"--json", "set", "led", "yes"}, "'yes' is not a value of led; use on|off"},
        {{"--json", "frobnicate"}, "frobnicate"},
        {{"set", "led", "ON"}, "use on|off"},
        {{"set", "audio-mode", "2"}, "use high-quality|gaming|broadcast"},
        {{"set", "prefer-le-audio", "1"}, "use on|off"},
        {{"set", "broadcast-public", "true"}, "use on|off"},
        {{"set", "broadcast-music", ""}, "needs a value"},
        {{"set", "broadcast-encrypt", "maybe"}, "use on|off"},
        {{"set", "aptx-lossless", "of"}, "use on|off"},
        {{"set", "gatt-client", "0"}, "use on|off"},
        {{"set", "broadcast-name", ""}, "the broadcast name is empty"},
        {{"set", "broadcast-name", longName}, "31 bytes long; the dongle takes at most 30"},
        {{"set", "broadcast-name", "日本語日本語日本語日本"}, "33 bytes long"},
        {{"set", "broadcast-name", "two\nlines"}, "control character"},
        {{"set", "broadcast-name", "\xff\xfe"}, "not valid UTF-8"},
        {{"set", "broadcast-key", "s3cret"}, "never taken from the command line"},
        {{"set", "led", "on", "off"}, "off"},
        {{"toggle"}, "DEVICE"},
        {{"forget"}, "either DEVICE or --all"},
        {{"forget", "1", "--all"}, "either DEVICE or --all"},
        {{"pair", "now"}, "now"},
        {{"watch", "--json", "--waybar"}, "not both"},
        {{"watch", "--polybar"}, "polybar"},
        {{"help", "reboot"}, "there is no verb 'reboot'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::Result r = test::runCtl(c.args, noDongle);
        EXPECT_EQ(r.exitCode, EXIT_USAGE);
        EXPECT_EQ(r.dongleOpened, 0);
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        EXPECT_EQ(r.err.rfind("corvanectl: ", 0), 0u) << r.err;
        // The flag is looked for anywhere in the arguments, so the object is also expected when
        // the verb is unknown or when --json is itself part of the conflict, as in watch --json
        // --waybar.
        if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
            EXPECT_EQ(r.out, "");
        } else {
            // With --json the same sentence comes as an object too.
            const auto out = nlohmann::json::parse(r.out);
            // Output that is not JSON has made parse throw by now, which GoogleTest reports as a
            // failure of this test.
            EXPECT_EQ(out["ok"], false);
            EXPECT_EQ(out["exit_code"], EXIT_USAGE);
            // The object carries the bare sentence; putting the program's prefix and the newline
            // back must give the error stream byte for byte.
            EXPECT_EQ("corvanectl: " + out["error"].get<std::string>() + "\n", r.err);
        }
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One sentence on one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(CommandLine, TheKeyOnTheCommandLineIsNeverEchoed) {
    // The value is a string that no ordinary message would contain, so finding it can only mean
    // that the argument was echoed.
    test::Result r = test::runCtl({"set", "broadcast-key", "canary-9f3a"}, noDongle);
    EXPECT_EQ(r.exitCode, EXIT_USAGE);
    // Both streams are searched at once, as a leak into either would count.
    EXPECT_EQ((r.out + r.err).find("canary-9f3a"), std::string::npos);
}

// Driven by verbTable and settingTable, so a new row in either is checked here without a change to
// the test.
TEST(CommandLine, HelpListsEveryVerbAndSettingAndTellsEachVerb) {
    test::Result overview = test::runCtl({"--help"}, noDongle);
    EXPECT_EQ(overview.exitCode, EXIT_DONE);
    EXPECT_EQ(test::runCtl({"help"}, noDongle).out, overview.out);
    for (const auto& verb : verbTable()) {
        SCOPED_TRACE(verb.name);
        // The two leading spaces ask for an indented entry of the list, not a mention of the verb
        // in running text.
        EXPECT_NE(overview.out.find(std::string("  ") + verb.name), std::string::npos);
        test::Result one = test::runCtl({"help", verb.name}, noDongle);
        EXPECT_EQ(one.exitCode, EXIT_DONE);
        EXPECT_EQ(one.out.rfind(std::string("Usage: corvanectl [--json] ") + verb.name, 0), 0u) << one.out;
        // Holds for verbs that need arguments too: "toggle" alone is a usage error, but "toggle
        // --help" must print its help, so help has to win over the check for missing arguments.
        EXPECT_EQ(test::runCtl({verb.name, "--help"}, noDongle).out, one.out);
        EXPECT_EQ(one.dongleOpened, 0);
    }
    const std::string setHelp = test::runCtl({"help", "set"}, noDongle).out;
    for (const auto& row : settingTable()) {
        // Name and value syntax are matched with exactly one space between them, so lining the
        // syntax up in a column would fail here.
        EXPECT_NE(setHelp.find(std::string("  ") + row.name + " " + valueSyntax(row)), std::string::npos) << row.name;
    }
}

// The shipped bash completion and manual page name every verb and setting.
TEST(CommandLine, CompletionAndManualPageKnowEveryVerbAndSetting) {
    // A file that can't be opened gives an empty string rather than an error; the two ASSERTs
    // below catch that before every lookup fails with a misleading message.
    const auto read = [](const char* path) {
        std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/" + path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    const std::string completion = read("packaging/corvanectl.bash-completion");
    const std::string manual = read("packaging/corvanectl.1");
    ASSERT_FALSE(completion.empty());
    ASSERT_FALSE(manual.empty());
    // Finds w only as a whole word. Hyphen and underscore count as parts of a word, so "log" is
    // not found in "log-level", nor "led" in "enabled".
    const auto word = [](const std::string& text, const std::string& w) {
        // A match inside a longer word doesn't end the search; it resumes one character further
        // on.
        for (std::size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) {
            // The start and the end of the text count as blanks, so a word there is found too.
            const char before = at == 0 ? ' ' : text[at - 1];
            const char after = at + w.size() < text.size() ? text[at + w.size()] : ' ';
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes outside ASCII.
            const auto edge = [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'); };
            if (edge(before) && edge(after)) return true;
        }
        return false;
    };
    for (const auto& verb : verbTable()) {
        EXPECT_TRUE(word(completion, verb.name)) << verb.name << " in the completion";
        // Verbs are looked up unescaped; one with a hyphen would need the escaping used for
        // settings below.
        EXPECT_TRUE(word(manual, verb.name)) << verb.name << " in the manual page";
    }
    for (const auto& row : settingTable()) {
        // The manual page writes a hyphen as \- .
        std::string escaped;
        // Turns audio-mode into audio\-mode, for example; the other characters are copied as they
        // are.
        for (const char* p = row.name; *p; ++p) escaped += *p == '-' ? std::string("\\-") : std::string(1, *p);
        EXPECT_TRUE(word(completion, row.name)) << row.name << " in the completion";
        // A plain search, unlike word, so a longer name that contains this one would satisfy it
        // too.
        EXPECT_NE(manual.find(escaped), std::string::npos) << row.name << " in the manual page";
        for (const char* choice : row.choices) EXPECT_TRUE(word(completion, choice)) << choice;
        // Settings of the Key kind are exempt: no JSON key is looked up for them.
        if (row.kind != ValueKind::Key) {
            EXPECT_NE(manual.find(row.jsonKey), std::string::npos) << row.jsonKey << " in the manual page";
        }
    }
}

}  // namespace
}  // namespace corvane::ctl
