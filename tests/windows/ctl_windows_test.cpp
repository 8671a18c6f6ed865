// corvanectl's Windows parts, under Wine: the broadcast key read from a pipe
// and typed at a console without echo, UTF-8 text shown on a console as its
// characters, Ctrl+C handed to a watch, and a running Corvane told by its
// instance mutex.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "channel/win32_single_instance.h"
#include "ctl/console.h"
#include "ctl/corvane_probe.h"
#include "ctl/secret_input.h"
#include "ctl/win32_console.h"
#include "console_keys.h"

namespace corvane::ctl {
namespace {

using namespace std::chrono_literals;

TEST(Win32SecretInput, AnythingButAConsoleIsReadToTheFirstLineEnd) {
    struct Case {
        std::string given;
        std::optional<std::string> read;
    };
    const Case cases[] = {{"k3y\nsecond line\n", "k3y"}, {"k3y\r\n", "k3y"},      {"no line end", "no line end"},
                          {"\n", ""},                     {"", std::nullopt},      {"K\xC3\xBCss\n", "K\xC3\xBCss"}};
    for (const auto& c : cases) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        DWORD written = 0;
        if (!c.given.empty()) {
            ASSERT_TRUE(WriteFile(writeEnd, c.given.data(), static_cast<DWORD>(c.given.size()), &written, nullptr));
        }
        CloseHandle(writeEnd);
        TerminalSecretInput input(readEnd, nullptr);
        EXPECT_EQ(input.readSecret("Key: "), c.read) << c.given;
        CloseHandle(readEnd);
    }
}

// A console of the test's own, its input buffer filled with keys "typed" by the
// test, its screen read back.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(in, INVALID_HANDLE_VALUE);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        // A console as a user's shell leaves it: lines edited and echoed.
        ASSERT_TRUE(SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
    }
    void TearDown() override {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        FreeConsole();
    }

    // Key presses for `text`; "\r" is Enter.
    void type(const std::wstring& text) {
        const std::vector<INPUT_RECORD> keys = test::keyPresses(text);
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &written));
        ASSERT_EQ(written, keys.size());
    }

    // The screen's first lines, each without its trailing blanks.
    std::wstring screen(int lines = 5) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_TRUE(GetConsoleScreenBufferInfo(out, &info));
        std::wstring text;
        for (SHORT row = 0; row < lines; ++row) {
            std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
            line.resize(read);
            line.erase(line.find_last_not_of(L' ') + 1);
            text += line + L"\n";
        }
        return text;
    }

    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
};

TEST_F(Console, TheKeyTypedIsNotEchoedAndTheConsoleIsLeftAsItWas) {
    // Without the prompt, the console echoes what is typed (this test sees the screen).
    type(L"visible\r");
    wchar_t echoed[64];
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleW(in, echoed, 64, &read, nullptr));
    ASSERT_NE(screen().find(L"visible"), std::wstring::npos) << "the console shows no echo at all";

    type(L"s3cret-K\u00fc\r");
    TerminalSecretInput input(in, out);
    auto typed = std::async(std::launch::async, [&] { return input.readSecret("Key (not shown): "); });
    ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(typed.get(), std::optional<std::string>("s3cret-K\xC3\xBC"));  // UTF-8, as the dongle takes it
    const std::wstring shown = screen();
    EXPECT_NE(shown.find(L"Key (not shown):"), std::wstring::npos) << utf8FromWide(shown);  // blanks at the end dropped
    EXPECT_EQ(shown.find(L"s3cret"), std::wstring::npos) << "the key was echoed";

    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(in, &mode));
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT),
              static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
}

TEST_F(Console, Utf8TextShowsAsItsCharactersEvenWhenASequenceIsCutBetweenWrites) {
    {
        Utf8ConsoleBuffer buffer(out);
        std::ostream stream(&buffer);
        stream << "Kopfh\xC3\xB6rer ";
        stream << "\xE2\x9C";  // the first two bytes of U+2713
        stream.flush();
        stream << "\x93 K\xC3\xBC" << "che\n";
        stream << "no line end";
    }  // the rest is written when the buffer ends
    const std::wstring shown = screen();
    EXPECT_EQ(shown.rfind(L"Kopfh\u00f6rer \u2713 K\u00fcche\nno line end\n", 0), 0u)
        << utf8FromWide(shown);
}

TEST_F(Console, CtrlCSetsTheStopFlagAndTheProcessGoesOn) {
    static StopSignal stop;
    std::atomic<bool> woken{false};
    auto subscription = stop.onStop([&] { woken = true; });
    stopOnInterrupt(stop);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    for (int i = 0; i < 100 && !woken; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stop.stopped());
    EXPECT_TRUE(woken);
}

TEST(Win32CorvaneProbe, CorvaneRunsWhileItHoldsItsInstance) {
    SystemCorvaneProbe probe;
    EXPECT_FALSE(probe.corvaneRuns());
    {
        InstanceClaim claim = claimInstance({});
        ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::First) << claim.detail;
        EXPECT_TRUE(probe.corvaneRuns());
        EXPECT_TRUE(probe.corvaneRuns());  // asking changes nothing
    }
    EXPECT_FALSE(probe.corvaneRuns());
    // Once let go, the next Corvane becomes the instance: the probe left nothing behind.
    InstanceClaim next = claimInstance({});
    EXPECT_EQ(next.outcome, InstanceClaim::Outcome::First) << next.detail;
}

}  // namespace
}  // namespace corvane::ctl
