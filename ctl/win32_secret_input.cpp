#include <windows.h>

#include <iterator>

#include "ctl/secret_input.h"
#include "ctl/win32_console.h"

namespace corvane::ctl {
namespace {

// Bytes up to a line end or the end of input (a pipe's writer gone, the end of a file);
// nullopt when nothing came.
std::optional<std::string> readLine(HANDLE input) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        DWORD read = 0;
        if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// One line typed at the console, up to Enter; nullopt when the read ends
// without one (Ctrl+C, the console gone).
std::optional<std::string> readConsoleLine(HANDLE console) {
    std::wstring line;
    for (;;) {
        wchar_t chunk[128];
        DWORD read = 0;
        if (!ReadConsoleW(console, chunk, static_cast<DWORD>(std::size(chunk)), &read, nullptr) || read == 0) {
            SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
            return std::nullopt;
        }
        line.append(chunk, read);
        SecureZeroMemory(chunk, sizeof chunk);
        if (line.find(L'\n') != std::wstring::npos) break;
    }
    line.erase(line.find(L'\n'));
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    std::string bytes = utf8FromWide(line);
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    return bytes;
}

void writeText(HANDLE to, const std::string& text) {
    if (to == nullptr || to == INVALID_HANDLE_VALUE) return;
    if (isConsole(to)) {
        const std::wstring wide = wideFromUtf8(text);
        DWORD written = 0;
        WriteConsoleW(to, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        DWORD written = 0;
        WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

}  // namespace

std::optional<std::string> TerminalSecretInput::readSecret(const std::string& prompt) {
    HANDLE input = input_ != nullptr ? static_cast<HANDLE>(input_) : GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved)) return readLine(input);
    HANDLE promptTo = promptTo_ != nullptr ? static_cast<HANDLE>(promptTo_) : GetStdHandle(STD_ERROR_HANDLE);
    // Echo off before the prompt shows, so that nothing typed after it is echoed; the line is
    // still edited and ended by Enter, and Ctrl+C still interrupts.
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    writeText(promptTo, prompt);
    auto line = readConsoleLine(input);
    SetConsoleMode(input, saved);
    writeText(promptTo, "\n");
    return line;
}

}  // namespace corvane::ctl
