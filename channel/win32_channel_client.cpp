// corvanectl's end of the per-user channel on Windows: the running Corvane's
// named pipe, with overlapped reads and writes so that every wait ends at its
// deadline.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "channel/channel_lines.h"
#include "channel/win32_channel.h"
#include "channel/win32_user.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long connecting to a busy pipe may take.
constexpr std::chrono::seconds CONNECT_LIMIT{2};

DWORD millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

class Win32ChannelClient : public ChannelClient {
public:
    Win32ChannelClient(HANDLE pipe, HANDLE readEvent, HANDLE writeEvent)
        : pipe_(pipe), readEvent_(readEvent), writeEvent_(writeEvent) {
        read_.hEvent = readEvent_;
    }

    ~Win32ChannelClient() override {
        if (reading_) {
            CancelIoEx(pipe_, &read_);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_, &read_, &ignored, TRUE);
        }
        CloseHandle(pipe_);
        CloseHandle(readEvent_);
        CloseHandle(writeEvent_);
    }

    bool send(const ChannelRequest& request, Clock::time_point deadline) override {
        const std::string line = channelRequestLine(request);
        OVERLAPPED write{};
        write.hEvent = writeEvent_;
        if (!WriteFile(pipe_, line.data(), static_cast<DWORD>(line.size()), nullptr, &write) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(writeEvent_, millisecondsUntil(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &write);
        }
        // Ended now, or cancelled: it ends before its OVERLAPPED goes.
        DWORD written = 0;
        return GetOverlappedResult(pipe_, &write, &written, TRUE) && written == line.size();
    }

    void interrupt() override {
        interrupted_ = true;
        // A read under way ends (cancelled: read as Closed), and so does a wait for it.
        CancelIoEx(pipe_, nullptr);
        SetEvent(readEvent_);
    }

    Read next(ChannelAnswer& answer, Clock::time_point deadline) override {
        for (;;) {
            if (interrupted_) return Read::Closed;
            switch (answers_.next(answer)) {
                case AnswerReader::Next::Answer: return Read::Answer;
                case AnswerReader::Next::Broken: return Read::Closed;
                case AnswerReader::Next::More: break;
            }
            // A read that outlasted the last deadline is still on its way: its bytes are waited for here.
            if (!reading_) {
                if (!ReadFile(pipe_, chunk_, sizeof chunk_, nullptr, &read_) && GetLastError() != ERROR_IO_PENDING) {
                    return Read::Closed;
                }
                reading_ = true;
            }
            if (WaitForSingleObject(readEvent_, millisecondsUntil(deadline)) != WAIT_OBJECT_0) return Read::TimedOut;
            if (interrupted_) return Read::Closed;  // the read stays pending for the destructor's cancel
            reading_ = false;
            DWORD n = 0;
            if (!GetOverlappedResult(pipe_, &read_, &n, FALSE)) return Read::Closed;  // the end, or broken
            answers_.append(chunk_, n);
        }
    }

private:
    HANDLE pipe_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    OVERLAPPED read_{};
    bool reading_ = false;
    std::atomic<bool> interrupted_{false};
    char chunk_[4096];
    AnswerReader answers_;
};

}  // namespace

std::wstring channelPipeName() {
    const std::wstring sid = userSidText();
    return sid.empty() ? std::wstring() : L"\\\\.\\pipe\\Corvane-Channel-" + sid;
}

std::unique_ptr<ChannelClient> connectToCorvanePipe(const std::wstring& pipeName) {
    const auto deadline = Clock::now() + CONNECT_LIMIT;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: the server may tell who connected, never act as this user.
        pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        // No pipe: no Corvane serves it. Busy: every instance is taken, the next one comes in a moment.
        if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() >= deadline) return nullptr;
        WaitNamedPipeW(pipeName.c_str(), std::max<DWORD>(1, millisecondsUntil(deadline)));
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server) || !sameUser(server)) {
        CloseHandle(pipe);
        return nullptr;
    }
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (readEvent == nullptr || writeEvent == nullptr) {
        if (readEvent != nullptr) CloseHandle(readEvent);
        if (writeEvent != nullptr) CloseHandle(writeEvent);
        CloseHandle(pipe);
        return nullptr;
    }
    return std::make_unique<Win32ChannelClient>(pipe, readEvent, writeEvent);
}

std::unique_ptr<ChannelClient> connectToCorvane() {
    const std::wstring name = channelPipeName();
    return name.empty() ? nullptr : connectToCorvanePipe(name);
}

}  // namespace corvane
