// Runs a console program on a console of its own, as a user's console window would, and
// tells what the console then shows:
//
//   console_run [--type TEXT] -- PROGRAM [ARGS...]
//
// makes a new console, puts TEXT and Enter into its input buffer as key presses (typed ahead,
// before the program starts), runs PROGRAM on it (standard input, output and error all the
// console), and once PROGRAM has ended prints the console's screen on standard output in UTF-8,
// one line per row up to the cursor, blanks at their ends dropped. Exit code: PROGRAM's, or 125
// when it could not be run or did not end within 60 s, or the console cannot be read (under Wine
// a console needs the X display).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "console_keys.h"

namespace {

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

// One argument as the program's own command-line parsing reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

void type(HANDLE input, const std::wstring& text) {
    const std::vector<INPUT_RECORD> keys = corvane::test::keyPresses(text);
    DWORD written = 0;
    WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written);
}

}  // namespace

int main() {
    HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);  // before the new console takes its place
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring typed;
    int at = 1;
    if (at + 1 < count && std::wstring(argv[at]) == L"--type") {
        typed = argv[at + 1];
        at += 2;
    }
    if (at >= count || std::wstring(argv[at]) != L"--" || at + 1 >= count) return 125;
    std::wstring command;
    for (int i = at + 1; i < count; ++i) command += (command.empty() ? L"" : L" ") + quoted(argv[i]);

    FreeConsole();
    if (!AllocConsole()) return 125;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (!typed.empty()) type(input, typed + L"\r");

    // The console's own handles, not this program's redirected ones.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(screen, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.hStdInput = input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 125;
    }
    DWORD code = 125;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 125);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 125;
    std::string shown;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        shown += utf8(line) + "\n";
    }
    DWORD written = 0;
    WriteFile(report, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
    return static_cast<int>(code);
}
