#pragma once
// The user's language, chosen once at start-up, and the application directory.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"

namespace corvane {

// The language code from the output of `defaults read -g AppleLanguages`:
// the second line, left-trimmed, and in it the first run of word characters
// directly after a double quote. None when there is no such run.
std::optional<std::string> languageFromAppleLanguages(const std::string& output);

// The language code from a locale name such as "de_DE.UTF-8": the part before
// the first underscore (codeset and modifier removed). None for an empty name
// and for the "C" and "POSIX" locales.
std::optional<std::string> languageFromLocaleName(const std::string& localeName);

// The name of the user's default locale from the environment (LC_ALL,
// LC_CTYPE, LANG, LANGUAGE, first one set), or the system's on Windows.
std::string defaultLocaleName();

// Runs a program (no shell) and returns its standard output; none when it
// cannot be started or does not exit normally with status 0.
std::optional<std::string> runAndCapture(const std::vector<std::string>& argv);

// The language by the platform's rule.
std::optional<std::string> chooseLanguage(Platform platform);

// The application directory: the directory of `argv0` made absolute against
// `cwd`. When argv0 holds no directory (found through PATH), `exePath`
// (the running executable's path, if known) decides instead.
std::filesystem::path appPathFrom(const std::filesystem::path& argv0, const std::filesystem::path& cwd,
                                  const std::filesystem::path& exePath = {});

// appPathFrom for this process. On Windows the start path is taken from the
// wide command line, since `argv0` is in the ANSI code page there.
std::filesystem::path applicationDirectory(const char* argv0);

}  // namespace corvane
