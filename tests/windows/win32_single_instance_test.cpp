// One Corvane per user and session on Windows, under Wine: the named mutex and
// the running instance's message-only window. Later starts are threads of this
// test, and other processes: this test program started again, running one of
// the Win32SingleInstanceChild cases for the instance CORVANE_TEST_INSTANCE
// names (without it, those cases are skipped).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "channel/win32_single_instance.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = InstanceClaim::Outcome;

constexpr const wchar_t* CHILD_VARIABLE = L"CORVANE_TEST_INSTANCE";

// An instance name of the test's own, so that no running Corvane answers.
std::wstring freshName() {
    static int counter = 0;
    return L"Local\\Corvane-Test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// Delivers this thread's messages (and the messages other threads and
// processes send to its windows) until `done` holds; false after `limit`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

// The requests an instance has taken, in order (on the thread that listens).
struct Requests {
    std::vector<std::string> ids;
    std::function<void(const ShowRequest&)> sink() {
        return [this](const ShowRequest& request) { ids.push_back(request.startupId); };
    }
};

// This test program, started again to run one Win32SingleInstanceChild case for `name`.
class ChildProcess {
public:
    ChildProcess(const std::wstring& name, const std::wstring& testCase) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32SingleInstanceChild." + testCase;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        SetEnvironmentVariableW(CHILD_VARIABLE, name.c_str());
        const BOOL started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
        SetEnvironmentVariableW(CHILD_VARIABLE, nullptr);
        if (!started) throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
        CloseHandle(process_.hThread);
    }
    ~ChildProcess() {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hProcess);
    }
    bool ended() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }
    DWORD exitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    // Ends it at once, as a crash does: it runs nothing more.
    void kill() {
        TerminateProcess(process_.hProcess, 9);
        WaitForSingleObject(process_.hProcess, INFINITE);
    }

private:
    PROCESS_INFORMATION process_{};
};

// The event a child sets once it runs as the instance.
std::wstring readyEventName(const std::wstring& name) { return name + L"-ready"; }

TEST(Win32SingleInstance, LaterStartsHandTheirRequestsToTheFirst) {
    const std::wstring name = freshName();
    InstanceClaim first = claimInstanceNamed(name, {}, 10s);
    ASSERT_EQ(first.outcome, Outcome::First) << first.detail;

    // Not listening yet: a later start waits for its patience, then gives up.
    const auto start = Clock::now();
    const InstanceClaim impatient = claimInstanceNamed(name, {"early", {}}, 300ms);
    const auto took = Clock::now() - start;
    EXPECT_EQ(impatient.outcome, Outcome::NoAnswer);
    EXPECT_FALSE(impatient.detail.empty());
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);

    Requests requests;
    first.instance->listen(requests.sink());

    // A later start on another thread: its request comes through this thread's messages.
    std::atomic<bool> done{false};
    InstanceClaim later;
    std::thread other([&] {
        later = claimInstanceNamed(name, {"thread-start", {}}, 10s);
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.detail;
    EXPECT_EQ(later.instance, nullptr);

    // A later start in a process of its own.
    ChildProcess child(name, L"HandsOver");
    EXPECT_TRUE(pumpUntil([&] { return child.ended(); }));
    EXPECT_EQ(child.exitCode(), 0u) << "the child's claim did not hand over";

    EXPECT_EQ(requests.ids, (std::vector<std::string>{"thread-start", "child-start"}));
}

TEST(Win32SingleInstance, AnEndedOrCrashedInstanceLetsTheNextStartBeFirst) {
    const std::wstring name = freshName();
    {
        InstanceClaim first = claimInstanceNamed(name, {}, 10s);
        ASSERT_EQ(first.outcome, Outcome::First);
    }  // ended: the mutex is let go
    {
        InstanceClaim next = claimInstanceNamed(name, {}, 1s);
        EXPECT_EQ(next.outcome, Outcome::First) << next.detail;
    }

    // Another process runs as the instance and takes this start's request.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyEventName(name).c_str());
    ASSERT_NE(ready, nullptr);
    ChildProcess child(name, L"RunsAsTheInstance");
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the child did not become the instance";
    CloseHandle(ready);
    const InstanceClaim later = claimInstanceNamed(name, {"parent-start", {}}, 10s);
    EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.detail;

    // Ended without a word, as a crash ends it: nothing is left that holds the next start back.
    child.kill();
    const InstanceClaim next = claimInstanceNamed(name, {}, 2s);
    EXPECT_EQ(next.outcome, Outcome::First) << next.detail;
}

// Messages that are not a later start's request are not taken; a start-up id
// that is not printable ASCII is dropped, the request still taken.
TEST(Win32SingleInstance, WhatIsNotARequestIsIgnored) {
    const std::wstring name = freshName();
    InstanceClaim first = claimInstanceNamed(name, {}, 10s);
    ASSERT_EQ(first.outcome, Outcome::First);
    Requests requests;
    first.instance->listen(requests.sink());
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"CorvaneInstanceWindow", name.c_str());
    ASSERT_NE(window, nullptr);

    constexpr ULONG_PTR SHOW_REQUEST = 0x43525653;  // what a later start tags its request with
    struct Case {
        const char* title;
        ULONG_PTR tag;
        std::string payload;
        LRESULT taken;
    };
    const Case cases[] = {
        {"another tag", 0x1234, "id", FALSE},
        {"too long", SHOW_REQUEST, std::string(600, 'x'), FALSE},
        {"control characters", SHOW_REQUEST, "a\nb", TRUE},
        {"an id", SHOW_REQUEST, "start-7", TRUE},
        {"no id", SHOW_REQUEST, "", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        COPYDATASTRUCT data{};
        data.dwData = c.tag;
        data.cbData = static_cast<DWORD>(c.payload.size());
        data.lpData = const_cast<char*>(c.payload.data());
        EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), c.taken);
    }
    EXPECT_EQ(requests.ids, (std::vector<std::string>{"", "start-7", ""}));
}

// A WM_CLOSE to the instance's window, as the installer sends it, asks the
// instance to quit; the window stays and still takes later starts. Without a
// quit handler the request changes nothing.
TEST(Win32SingleInstance, ACloseRequestAsksTheInstanceToQuit) {
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "with a quit handler" : "without one");
        const std::wstring name = freshName();
        InstanceClaim first = claimInstanceNamed(name, {}, 10s);
        ASSERT_EQ(first.outcome, Outcome::First) << first.detail;
        int quits = 0;
        if (handled) first.instance->onQuitRequest([&quits] { ++quits; });
        Requests requests;
        first.instance->listen(requests.sink());
        HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"CorvaneInstanceWindow", name.c_str());
        ASSERT_NE(window, nullptr);

        // From another thread, as from the installer's process: delivered by this thread's messages.
        std::atomic<bool> sent{false};
        std::thread installer([&] {
            DWORD_PTR result = 1;
            SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
            sent = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return sent.load(); }));
        installer.join();
        EXPECT_EQ(quits, handled ? 1 : 0);
        EXPECT_TRUE(IsWindow(window));

        std::atomic<bool> done{false};
        InstanceClaim later;
        std::thread other([&] {
            later = claimInstanceNamed(name, {"after-close", {}}, 10s);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        other.join();
        EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.detail;
        EXPECT_EQ(requests.ids, (std::vector<std::string>{"after-close"}));
    }
}

// ---- the child's side (run only in a process that ChildProcess started) ----

std::wstring childInstanceName() {
    wchar_t name[256] = {};
    const DWORD n = GetEnvironmentVariableW(CHILD_VARIABLE, name, 256);
    return n > 0 && n < 256 ? std::wstring(name, n) : std::wstring();
}

TEST(Win32SingleInstanceChild, HandsOver) {
    const std::wstring name = childInstanceName();
    if (name.empty()) GTEST_SKIP() << "started by Win32SingleInstance only";
    const InstanceClaim claim = claimInstanceNamed(name, {"child-start", {}}, 10s);
    EXPECT_EQ(claim.outcome, Outcome::HandedOver) << claim.detail;
}

TEST(Win32SingleInstanceChild, RunsAsTheInstance) {
    const std::wstring name = childInstanceName();
    if (name.empty()) GTEST_SKIP() << "started by Win32SingleInstance only";
    InstanceClaim claim = claimInstanceNamed(name, {}, 10s);
    ASSERT_EQ(claim.outcome, Outcome::First) << claim.detail;
    Requests requests;
    claim.instance->listen(requests.sink());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEventName(name).c_str());
    ASSERT_NE(ready, nullptr);
    SetEvent(ready);
    // Takes requests until the parent ends this process.
    pumpUntil([] { return false; }, 60s);
}

}  // namespace
}  // namespace corvane
