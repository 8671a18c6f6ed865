#include "ctl/win32_console.h"

#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "ctl/console.h"

namespace corvane::ctl {
namespace {

// Where the bytes of `text` stop being whole UTF-8 sequences: the start of a
// sequence at its end that lacks bytes still to come, or its size.
std::size_t wholeUpTo(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

StopSignal* interruptSignal = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI interrupted(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, log-off: as usual
    if (interruptSignal != nullptr) interruptSignal->stop();
    return TRUE;
}

// The process's stream for the standard handle `which`: a console gets UTF-16
// through its own buffer, anything else the C++ library's stream.
std::ostream& standardStream(DWORD which, std::ostream& redirected) {
    HANDLE handle = GetStdHandle(which);
    if (!isConsole(handle)) return redirected;
    struct Console {
        explicit Console(HANDLE handle) : buffer(handle), stream(&buffer) {}
        Utf8ConsoleBuffer buffer;
        std::ostream stream;
    };
    // Ends after main() returns; the buffer writes what it holds then.
    static std::unique_ptr<Console> consoles[2];
    auto& console = consoles[which == STD_OUTPUT_HANDLE ? 0 : 1];
    if (!console) console = std::make_unique<Console>(handle);
    return console->stream;
}

}  // namespace

std::wstring wideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), count);
    return wide;
}

std::string utf8FromWide(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), count, nullptr, nullptr);
    return bytes;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

Utf8ConsoleBuffer::~Utf8ConsoleBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    writeWhole();
    if (!pending_.empty()) {  // a sequence that never became whole
        pending_ = "\xEF\xBF\xBD";
        writeWhole();
    }
}

Utf8ConsoleBuffer::int_type Utf8ConsoleBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize Utf8ConsoleBuffer::xsputn(const char* bytes, std::streamsize count) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(bytes, static_cast<std::size_t>(count));
    // Whole lines go out at once: a line written from another thread meanwhile comes before or after it.
    if (pending_.find('\n') != std::string::npos || pending_.size() >= 4096) writeWhole();
    return count;
}

int Utf8ConsoleBuffer::sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    writeWhole();
    return 0;
}

void Utf8ConsoleBuffer::writeWhole() {
    const std::size_t whole = wholeUpTo(pending_);
    if (whole == 0) return;
    const std::wstring text = wideFromUtf8(pending_.substr(0, whole));
    pending_.erase(0, whole);
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        if (!WriteConsoleW(console_, text.data() + done, count, &written, nullptr) || written == 0) return;
        done += written;
    }
}

std::vector<std::string> programArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
}

std::ostream& standardOutput() { return standardStream(STD_OUTPUT_HANDLE, std::cout); }

std::ostream& standardError() { return standardStream(STD_ERROR_HANDLE, std::cerr); }

void stopWhenOutputCloses(StopSignal&) {}

void stopOnInterrupt(StopSignal& stop) {
    interruptSignal = &stop;
    SetConsoleCtrlHandler(interrupted, TRUE);
}

}  // namespace corvane::ctl
