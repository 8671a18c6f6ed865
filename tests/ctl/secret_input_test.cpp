// The broadcast key typed at a terminal: prompted on the terminal, not echoed,
// and the terminal's own settings back afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "ctl/secret_input.h"
#include "tests/support/pty_facility.h"

namespace corvane::ctl {
namespace {

using namespace std::chrono_literals;

// Drives TerminalSecretInput over real descriptors: first the slave side of a pseudo-terminal,
// with the test playing the person at the other end, then the read end of a pipe. The terminal
// read runs on a second thread because it blocks until a line is typed, while the test has to see
// the prompt before it types.
TEST(SecretInput, ATerminalGetsThePromptAndNoEchoOfTheKey) {
    corvane::test::PtyPair pty;
    const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
    // Echo is switched on beforehand, so that its absence during the read and its return
    // afterwards are both readSecret's doing and not the terminal's starting state.
    cooked.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);

    TerminalSecretInput input(slave, slave);
    auto typed = std::async(std::launch::async, [&] { return input.readSecret("Key: "); });
    const Bytes prompt = pty.readUntil("Key: ", 10s);
    ASSERT_NE(prompt.find("Key: "), std::string::npos) << prompt;
    pty.write("s3cret-K\n");
    ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(typed.get(), "s3cret-K");
    const Bytes after = pty.readUntil("\n", 2s);
    EXPECT_EQ((prompt + after).find("s3cret"), std::string::npos) << prompt + after;

    termios restored{};
    ASSERT_EQ(::tcgetattr(slave, &restored), 0);
    EXPECT_NE(restored.c_lflag & ECHO, 0u);
    ::close(slave);
}

TEST(SecretInput, AnythingElseIsReadToTheFirstLineEnd) {
    struct Case {
        std::string given;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"k3y\nsecond line\n", "k3y"}, {"k3y\r\n", "k3y"}, {"no line end", "no line end"}, {"\n", ""}, {"", std::nullopt}};
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // These few bytes fit the pipe's buffer, so writing before anyone reads does not block.
        // Closing the write end then gives the end of input: it finishes "no line end", and with
        // nothing before it the result is nullopt, unlike the empty string for a bare "\n".
        ASSERT_EQ(::write(fds[1], c.given.data(), c.given.size()), static_cast<ssize_t>(c.given.size()));
        ::close(fds[1]);
        TerminalSecretInput input(fds[0], -1);  // no terminal: no prompt either
        EXPECT_EQ(input.readSecret("Key: "), c.read) << c.given;
        ::close(fds[0]);
    }
}

}  // namespace
}  // namespace corvane::ctl
