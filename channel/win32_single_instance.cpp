// The one instance on Windows: a named mutex in the session's namespace, per
// user, held by the running instance for as long as it runs (the system lets
// it go when the process ends, however it ends), a message-only window of
// the running instance, to which a later start sends its request
// (WM_COPYDATA) and the installer its request to quit (WM_CLOSE), and the
// channel's named pipe for corvanectl's requests.
#include "channel/win32_single_instance.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "channel/win32_channel.h"
#include "channel/win32_channel_server.h"
#include "channel/win32_user.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* WINDOW_CLASS = L"CorvaneInstanceWindow";
constexpr ULONG_PTR SHOW_REQUEST = 0x43525653;  // "CRVS": a request to show the window
constexpr std::chrono::milliseconds PATIENCE{10000};
constexpr DWORD RETRY_PAUSE_MS = 50;

std::string lastErrorText(const std::string& what) { return what + ": error " + std::to_string(GetLastError()); }

class Win32RunningInstance : public RunningInstance {
public:
    Win32RunningInstance(HANDLE mutex, std::wstring name, std::unique_ptr<Win32ChannelServer> channel)
        : mutex_(mutex), name_(std::move(name)), channel_(std::move(channel)) {}

    ~Win32RunningInstance() override {
        channel_.reset();
        if (window_ != nullptr) DestroyWindow(window_);
        CloseHandle(mutex_);
    }

    // The window lives on the calling thread, whose message loop (the GUI
    // thread's) delivers the later starts' requests; `show` is called there.
    // The channel's requests are served on its own thread.
    void listen(std::function<void(const ShowRequest&)> show, ChannelRequestHandler requests) override {
        if (window_ != nullptr) throw std::logic_error("RunningInstance: listen() called twice");
        show_ = std::move(show);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Win32RunningInstance::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = WINDOW_CLASS;
        RegisterClassExW(&windowClass);  // fails harmlessly when registered before
        // Named as the mutex: later starts find the instance of their own user and session.
        window_ = CreateWindowExW(0, WINDOW_CLASS, name_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, this);
        if (window_ == nullptr) throw std::runtime_error(lastErrorText("CreateWindowExW"));
        if (channel_) channel_->start(std::move(requests));
    }

    void onQuitRequest(std::function<void()> quit) override { quit_ = std::move(quit); }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32RunningInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self != nullptr && self->show_) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data == nullptr || data->dwData != SHOW_REQUEST || data->cbData > 512) return FALSE;
            std::string id;
            if (data->cbData > 0 && data->lpData != nullptr) id.assign(static_cast<const char*>(data->lpData), data->cbData);
            self->show_(ShowRequest{cleanStartupId(id), {}});
            return TRUE;
        }
        if (message == WM_CLOSE) {
            // Asked to end from outside (the installer). The window itself stays
            // until the instance ends: no DefWindowProc, which would destroy it.
            if (self != nullptr && self->quit_) self->quit_();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HANDLE mutex_;
    std::wstring name_;
    std::unique_ptr<Win32ChannelServer> channel_;
    HWND window_ = nullptr;
    std::function<void(const ShowRequest&)> show_;
    std::function<void()> quit_;
};

// Sends `request` to the window of the instance `name`; true once it has taken it.
bool handOver(const std::wstring& name, const ShowRequest& request, Clock::time_point deadline) {
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, WINDOW_CLASS, name.c_str());
    if (window == nullptr) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // A window of the name that another user's process made first is no
    // instance of this user's: it gets neither the request nor the foreground.
    if (!sameUser(pid)) return false;
    // This start is the foreground process the user has just started: it lets
    // the running instance bring its window to the front in its stead.
    AllowSetForegroundWindow(pid);
    COPYDATASTRUCT data{};
    data.dwData = SHOW_REQUEST;
    data.cbData = static_cast<DWORD>(request.startupId.size());
    data.lpData = const_cast<char*>(request.startupId.data());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    DWORD_PTR result = FALSE;
    const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(left > 0 ? left : 1),
                                             &result);
    return sent != 0 && result == TRUE;
}

// The channel's pipe `pipeName`, made by the instance that has just become
// the first; none without a name, or when it cannot be made (the instance
// then runs without it, and corvanectl opens the dongle itself).
std::unique_ptr<Win32ChannelServer> serveChannel(const std::wstring& pipeName) {
    if (pipeName.empty()) return nullptr;
    try {
        return std::make_unique<Win32ChannelServer>(pipeName);
    } catch (const std::exception& e) {
        diag::line(std::string("The channel for corvanectl is not served: ") + e.what());
        return nullptr;
    }
}

}  // namespace

std::wstring instanceName() {
    // Named by the user's SID, which no other user's process can take for its own.
    std::wstring name = L"Local\\Corvane-Instance-";
    const std::wstring sid = userSidText();
    if (!sid.empty()) return name + sid;
    // No SID to be had: the user name, characters a kernel object's name may not hold as '_'.
    wchar_t user[257] = {};
    DWORD size = 257;
    if (GetUserNameW(user, &size)) {
        for (const wchar_t* c = user; *c != L'\0'; ++c) name += (*c == L'\\' || *c == L'/') ? L'_' : *c;
    }
    return name;
}

InstanceClaim claimInstance(const ShowRequest& request) {
    return claimInstanceNamed(instanceName(), request, PATIENCE, channelPipeName());
}

InstanceClaim claimInstanceNamed(const std::wstring& name, const ShowRequest& request,
                                 std::chrono::milliseconds patience, const std::wstring& pipeName) {
    InstanceClaim claim;
    const ShowRequest clean{cleanStartupId(request.startupId), {}};
    const auto deadline = Clock::now() + patience;
    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) {
            claim.detail = lastErrorText("CreateMutexW");
            return claim;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            claim.outcome = InstanceClaim::Outcome::First;
            claim.instance = std::make_unique<Win32RunningInstance>(mutex, name, serveChannel(pipeName));
            return claim;
        }
        CloseHandle(mutex);
        // Another process holds the mutex: it is the running instance, or is becoming it.
        if (handOver(name, clean, deadline)) {
            claim.outcome = InstanceClaim::Outcome::HandedOver;
            return claim;
        }
        if (Clock::now() >= deadline) {
            claim.outcome = InstanceClaim::Outcome::NoAnswer;
            claim.detail = "another Corvane holds the instance mutex but did not answer within " +
                           std::to_string(patience.count()) + " ms";
            return claim;
        }
        Sleep(RETRY_PAUSE_MS);
    }
}

}  // namespace corvane
