#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "ctl/secret_input.h"

namespace corvane::ctl {
namespace {

// Reads bytes up to a line end or the end of input; nullopt when nothing came,
// or when the user's interrupt (`stop`) ended the read, whatever had been
// typed. With `stop` the wait looks at it every 100 ms as well: an interrupt
// that came just before the wait began ends it too.
std::optional<std::string> readLine(int fd, const StopSignal* stop) {
    std::string line;
    bool any = false;
    for (;;) {
        if (stop != nullptr && stop->stopped()) return std::nullopt;
        if (stop != nullptr) {
            pollfd input{fd, POLLIN, 0};
            if (::poll(&input, 1, 100) <= 0) continue;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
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
    if (!::isatty(input_) || ::tcgetattr(input_, &saved) != 0) return readLine(input_, stop_);
    // Echo off before the prompt shows, so that nothing typed after it is echoed.
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    ::tcsetattr(input_, TCSAFLUSH, &quiet);
    (void)!::write(promptTo_, prompt.data(), prompt.size());
    auto line = readLine(input_, stop_);
    ::tcsetattr(input_, TCSAFLUSH, &saved);
    (void)!::write(promptTo_, "\n", 1);
    return line;
}

}  // namespace corvane::ctl
