/*
 * Writes first and polls only when the device refuses more. The outer loop advances `done` by each
 * accepted part; on a full buffer the inner loop waits for room, then goes back to the write. One
 * deadline, set at the start, covers all the waits together and is checked only once a write would
 * block.
 */
#include "link/fd_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/serial_facility.h"

namespace corvane {
namespace {

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

void writeAllWithin(int fd, const Bytes& data, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is raised as EIO; retrying it could loop
        // without end.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            throw SerialError(errnoText("write failed", n < 0 ? errno : EIO));
        }

        // The device's buffer is full: wait until it takes more, for what is left of the limit.
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                const std::string text = "write failed: the device took " + std::to_string(done) + " of " +
                                         std::to_string(data.size()) + " bytes in " + std::to_string(limit.count()) +
                                         " ms";
                // If 4 of 10 bytes were taken, the exception type tells the caller that the device
                // already holds part of the data; with none taken, a plain SerialError is raised.
                if (done > 0) throw IncompleteWriteError(text);
                throw SerialError(text);
            }
            pollfd pfd{fd, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw SerialError(errnoText("write failed", errno));
            }
            // The deadline check at the top of this loop then raises the time-out.
            if (ready == 0) continue;
            if (pfd.revents & POLLNVAL) throw SerialError("write failed: port not open");
            if (pfd.revents & (POLLHUP | POLLERR)) throw SerialError("write failed: device disconnected");
            break;
        }
    }
}

}  // namespace corvane
