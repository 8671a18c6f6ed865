/*
 * Checks how the interface language is picked, from the text of a macOS preference list or from a
 * POSIX locale name, and how the program's own directory is worked out from its start path. Tables
 * of inputs drive the pure parsing functions, with nullopt meaning that the input names no usable
 * language. The environment test changes the variables of the whole test process and does not
 * restore them.
 */
#include <gtest/gtest.h>

#include "app/language.h"

namespace corvane {
namespace {

struct AppleCase {
    const char* output;
    std::optional<std::string> expected;
};

// Only the first entry, on the second line, counts: "zh-Hans-CN" is cut at its first hyphen to zh,
// and the en-GB after it is not considered.
TEST(LanguageChoice, AppleLanguagesOutput) {
    const AppleCase cases[] = {
        {"(\n    \"de-DE\",\n    en\n)\n", "de"},
        {"(\n    \"zh-Hans-CN\",\n    \"en-GB\"\n)\n", "zh"},
        {"(\n    \"pt-BR\"\n)", "pt"},
        {"(\n    en,\n    \"fr-FR\"\n)\n", std::nullopt},  // bare first entry: untranslated
        {"(\n", std::nullopt},                              // a line end but nothing after it
        {"(", std::nullopt},                                // fewer than two lines
        {"", std::nullopt},
        {"(\n\t\"ja\"\n)", "ja"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageFromAppleLanguages(c.output), c.expected) << c.output;
    }
}

// The language ends at the first underscore or dot, so pt.UTF-8 gives pt; _DE leaves nothing
// before the underscore.
TEST(LanguageChoice, LocaleName) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"fr_CA", "fr"},           {"de_DE.UTF-8", "de"}, {"ja_JP.eucJP@mod", "ja"}, {"en", "en"},
        {"pt.UTF-8", "pt"},        {"C", std::nullopt},   {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt},
        {"", std::nullopt},        {"_DE", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(languageFromLocaleName(name), expected) << name;
    }
}

TEST(LanguageChoice, DefaultLocaleFollowsTheEnvironmentOrder) {
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_CTYPE", "", 1);
    ::setenv("LANG", "it_IT.UTF-8", 1);
    ::setenv("LANGUAGE", "ko:en", 1);
    EXPECT_EQ(defaultLocaleName(), "it_IT.UTF-8");
    ::setenv("LANG", "", 1);
    // With the three earlier variables empty, which counts as unset, LANGUAGE decides, and its
    // list ko:en yields the first entry.
    EXPECT_EQ(defaultLocaleName(), "ko");
    ::setenv("LC_ALL", "es_ES", 1);
    EXPECT_EQ(chooseLanguage(Platform::Other), "es");
}

TEST(LanguageChoice, ChildProcessIsRunWithoutAShell) {
    // A shell would expand the variable; run as a plain argument vector it stays literal.
    auto out = runAndCapture({"printf", "%s\\n%s", "(", "    \"$HOME-x\""});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "(\n    \"$HOME-x\"");
    EXPECT_FALSE(runAndCapture({"/nonexistent/defaults"}).has_value());
    // A program that runs but exits with a non-zero status gives no output, just like one that
    // cannot be started.
    EXPECT_FALSE(runAndCapture({"false"}).has_value());
}

// A start path with a slash is resolved against cwd and loses its file name:
// ../opt/corvane/corvane from /home/u gives /home/opt/corvane. A bare name takes the directory of
// exe, or cwd when exe is empty.
TEST(ApplicationDirectory, FromTheStartPath) {
    struct Case {
        const char* argv0;
        const char* cwd;
        const char* exe;
        const char* expected;
    };
    const Case cases[] = {
        {"./build/corvane", "/home/u/src", "", "/home/u/src/build"},
        {"../opt/corvane/corvane", "/home/u", "", "/home/opt/corvane"},
        {"/opt/corvane/corvane", "/tmp", "", "/opt/corvane"},
        {"corvane", "/tmp", "/opt/corvane/corvane", "/opt/corvane"},  // found through PATH
        {"corvane", "/tmp", "", "/tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appPathFrom(c.argv0, c.cwd, c.exe), c.expected) << c.argv0;
    }
}

}  // namespace
}  // namespace corvane
