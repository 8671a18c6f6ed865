/*
 * Assembles lines from whatever pieces the descriptor yields. Each pass of readLine() looks for a
 * line end in pending_, then checks the time left, and only then polls and reads, so a line
 * already buffered is returned even with a zero time-out.
 */
#include "link/fd_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/serial_facility.h"

namespace corvane {
namespace {

constexpr std::size_t CHUNK = 256;

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

Bytes FdLineReader::takeLine(std::size_t end) {
    Bytes line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
}

Bytes FdLineReader::readLine(int fd, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto pos = pending_.find("\r\n");
        // With "ab\r\ncd" pending, pos is 2: "ab\r\n" goes out and "cd" stays.
        if (pos != Bytes::npos) return takeLine(pos + 2);

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // The partial line leaves the buffer too, so its remainder comes from a later call without
        // this beginning.
        if (left.count() <= 0) return takeLine(pending_.size());

        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SerialError(errnoText("poll failed", errno));
        }
        if (ready == 0) continue;
        if (pfd.revents & POLLNVAL) throw SerialError("read failed: port not open");

        char chunk[CHUNK];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            pending_.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) throw SerialError("device reports readiness to read but returned no data (device disconnected)");
        const bool hungUp = (pfd.revents & (POLLHUP | POLLERR)) != 0;
        // EAGAIN alone is a false readiness and is waited out; with a hang-up, poll() would keep
        // returning at once until the time-out, so that case is raised below.
        if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && !hungUp)) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) throw SerialError("read failed: device disconnected");
        throw SerialError(errnoText("read failed", errno));
    }
}

}  // namespace corvane
