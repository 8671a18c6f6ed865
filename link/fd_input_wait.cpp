/*
 * Lets one thread sleep on a device while another can end that sleep. wake() leaves a byte in the
 * pipe; wait() watches both descriptors and empties the pipe before it reports Woken, so several
 * wakes before one wait count as one.
 */
#include "link/fd_input_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "link/serial_facility.h"

namespace corvane {
namespace {

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// O_NONBLOCK lets drain() stop at an empty pipe and wake() return from a full one; close-on-exec
// keeps the pipe out of programs this process starts.
void setFlags(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

FdInputWait::FdInputWait() {
    int fds[2];
    // pipe2() is not on every POSIX system; the flags are set right after.
    if (::pipe(fds) != 0) throw SerialError(errnoText("could not create the wake-up pipe", errno));
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    setFlags(readEnd_);
    setFlags(writeEnd_);
}

FdInputWait::~FdInputWait() {
    ::close(readEnd_);
    ::close(writeEnd_);
}

void FdInputWait::wake() {
    const char byte = 1;
    // A full pipe holds a wake already; nothing else can fail here that a
    // caller could mend.
    while (::write(writeEnd_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void FdInputWait::drain() {
    char bytes[64];
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
}

FdInputWait::Outcome FdInputWait::wait(int fd, std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (limit) {
            // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning at 0; a passed
            // deadline gives 0, which still checks both descriptors once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {readEnd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SerialError(errnoText("wait for input failed", errno));
        }
        if (ready == 0) return Outcome::TimedOut;
        // Checked first: input that arrived together with a wake stays unread for the next wait.
        if (fds[1].revents != 0) {
            drain();
            return Outcome::Woken;
        }
        if (fds[0].revents & POLLNVAL) throw SerialError("wait for input failed: port not open");
        // Comes before POLLIN, so a hung-up device with bytes left reports HungUp.
        if (fds[0].revents & (POLLHUP | POLLERR)) return Outcome::HungUp;
        if (fds[0].revents & POLLIN) return Outcome::Input;
    }
}

}  // namespace corvane
