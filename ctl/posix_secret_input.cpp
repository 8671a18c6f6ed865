#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "ctl/secret_input.h"

namespace corvane::ctl {
namespace {

// Reads bytes up to a line end or the end of input; nullopt when nothing came,
// or when the user's interrupt ended the read (corvanectl's signals interrupt
// a read: they are caught without SA_RESTART), whatever had been typed.
std::optional<std::string> readLine(int fd) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) return std::nullopt;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> TerminalSecretInput::readSecret(const std::string& prompt) {
    termios saved{};
    if (!::isatty(input_) || ::tcgetattr(input_, &saved) != 0) return readLine(input_);
    // Echo off before the prompt shows, so that nothing typed after it is echoed.
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    ::tcsetattr(input_, TCSAFLUSH, &quiet);
    (void)!::write(promptTo_, prompt.data(), prompt.size());
    auto line = readLine(input_);
    ::tcsetattr(input_, TCSAFLUSH, &saved);
    (void)!::write(promptTo_, "\n", 1);
    return line;
}

}  // namespace corvane::ctl
