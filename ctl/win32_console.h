#pragma once
// The Windows console under corvanectl's streams: UTF-8 text written to a
// console handle as the UTF-16 characters it encodes (WriteConsoleW), so that
// device names show as they are, whatever the console's code page.
#include <windows.h>

#include <mutex>
#include <streambuf>
#include <string>

namespace corvane::ctl {

// UTF-8 to UTF-16, and back; bytes that are not UTF-8 become U+FFFD.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);

// Whether `handle` is a console (and not a pipe, a file or nothing).
bool isConsole(HANDLE handle);

// A stream buffer that writes to the console `console`. A UTF-8 sequence cut
// between two writes is held until it is whole. Safe to write from several
// threads.
class Utf8ConsoleBuffer : public std::streambuf {
public:
    explicit Utf8ConsoleBuffer(HANDLE console) : console_(console) {}
    ~Utf8ConsoleBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    void writeWhole();  // under mutex_

    HANDLE console_;
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace corvane::ctl
