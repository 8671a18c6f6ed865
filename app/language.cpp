/*
 * Picks a language code and finds the application directory from what the system tells the
 * process. chooseLanguage either runs the macOS preferences command through runAndCapture and
 * parses its text, or takes the name from defaultLocaleName and cuts it down. applicationDirectory
 * gathers the start path, the working directory and the executable's path, which appPathFrom
 * combines by path arithmetic alone. When no language is found the result is nullopt, and callers
 * need no separate error channel.
 */
#include "app/language.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#else
#include <windows.h>
#include <shellapi.h>
#endif

namespace corvane {

std::optional<std::string> languageFromAppleLanguages(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = output.find('\n', start);
        lines.push_back(output.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (lines.size() < 2) return std::nullopt;
    std::string entry = lines[1];
    // On a blank line the search gives npos, so the whole entry is erased and the match below
    // fails.
    entry.erase(0, entry.find_first_not_of(" \t\r\n\f\v"));
    // No look-behind in std::regex: match the quote and take the group.
    static const std::regex quoted("\"(\\w+)");
    std::smatch m;
    if (!std::regex_search(entry, m, quoted)) return std::nullopt;
    return m[1].str();
}

std::optional<std::string> languageFromLocaleName(const std::string& localeName) {
    // The suffix goes first so that "C.UTF-8" is recognised as "C"; "de_DE@euro" leaves "de_DE",
    // then "de".
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string lang = name.substr(0, name.find('_'));
    if (lang.empty()) return std::nullopt;
    return lang;
}

std::string defaultLocaleName() {
#if defined(_WIN32)
    wchar_t buf[LOCALE_NAME_MAX_LENGTH] = {};
    int n = GetUserDefaultLocaleName(buf, LOCALE_NAME_MAX_LENGTH);
    std::string name;
    // The count n includes the terminating null: "de-DE" gives 6 and five characters are copied,
    // as "de_DE". On failure n is 0 and the name stays empty.
    for (int i = 0; i + 1 < n; ++i) name.push_back(buf[i] == L'-' ? '_' : static_cast<char>(buf[i]));
    return name;
#else
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            std::string name(value);
            // LANGUAGE may hold a list in order of preference: "de:en" gives "de".
            if (std::string(var) == "LANGUAGE") name = name.substr(0, name.find(':'));
            return name;
        }
    }
    return {};
#endif
}

std::optional<std::string> runAndCapture(const std::vector<std::string>& argv) {
#if defined(_WIN32)
    (void)argv;
    return std::nullopt;
#else
    if (argv.empty()) return std::nullopt;
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waiting for the child, which could otherwise block on a full pipe
    // and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
#endif
}

std::optional<std::string> chooseLanguage(Platform platform) {
    if (platform == Platform::MacOS) {
        auto out = runAndCapture({"defaults", "read", "-g", "AppleLanguages"});
        if (!out) return std::nullopt;
        return languageFromAppleLanguages(*out);
    }
    return languageFromLocaleName(defaultLocaleName());
}

std::filesystem::path appPathFrom(const std::filesystem::path& argv0, const std::filesystem::path& cwd,
                                  const std::filesystem::path& exePath) {
    namespace fs = std::filesystem;
    const fs::path dir = argv0.parent_path();
    if (dir.empty() && !exePath.empty()) return exePath.parent_path().lexically_normal();
    // With cwd "/opt/app", "./corvane" gives "/opt/app/." and then "/opt/app/"; "bin/corvane"
    // gives "/opt/app/bin".
    fs::path result = (dir.is_absolute() ? dir : cwd / dir).lexically_normal();
    // "/tmp/" normalises to "/tmp/": drop the empty last element, but keep a root.
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

std::filesystem::path applicationDirectory(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    fs::path started;
    fs::path exe;
#if defined(_WIN32)
    (void)argv0;
    int count = 0;
    if (LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count)) {
        if (count > 0) started = args[0];
        LocalFree(args);
    }
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (n == 0) break;
        // A result equal to the buffer size means the path was cut off, so the buffer is doubled
        // and the call repeated.
        if (n < module.size()) {
            module.resize(n);
            exe = module;
            break;
        }
        module.resize(module.size() * 2);
    }
#else
    started = argv0 ? argv0 : "";
#if defined(__linux__)
    exe = fs::read_symlink("/proc/self/exe", ec);
#endif
#endif
    return appPathFrom(started, cwd, exe);
}

}  // namespace corvane
