/*
 * Plays the host on a simulated dongle's terminal: it writes raw bytes, cuts what comes back into
 * lines at CR LF, and notices a hang-up. Input passes through one buffer that fill() appends to
 * and that readLine() and readBytes() take from the front of, so bytes beyond one call's need wait
 * for the next. The descriptor does not block; poll() does the waiting, and the reading calls give
 * up at a deadline.
 */
#include "slave_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvane::sim::test {

SlavePort::SlavePort(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, where a
    // hang-up could raise SIGHUP.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
}

SlavePort::~SlavePort() { ::close(fd_); }

void SlavePort::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd_, POLLOUT, 0};
            ::poll(&out, 1, 100);
            continue;
        }
        if (n < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        // A write may take just part of the bytes; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
}

// Reads what is there, waiting until `end` for something. False on a hang-up or time-out.
bool SlavePort::fill(std::chrono::steady_clock::time_point end) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd in{fd_, POLLIN, 0};
        // A time-out or an interrupted poll() goes back to the top, where the time left decides.
        if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;  // 0 bytes from a readable terminal, or EIO: hung up
    }
}

std::optional<std::string> SlavePort::readLine(std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Searches the whole buffer again after each fill, so a CR and an LF that arrive in
        // separate reads still end the line. Lines already buffered are returned even after a
        // hang-up.
        auto at = buffer_.find("\r\n");
        if (at != std::string::npos) {
            std::string line = buffer_.substr(0, at);
            buffer_.erase(0, at + 2);
            return line;
        }
        if (!fill(end)) return std::nullopt;
    }
}

std::vector<std::string> SlavePort::readLines(std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        auto line = readLine();
        // A line that does not come ends the list early, so callers see fewer than count.
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

std::string SlavePort::readBytes(std::size_t count) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (buffer_.size() < count && fill(end)) {
    }
    // After a time-out or hang-up this is whatever has arrived, possibly nothing.
    std::string bytes = buffer_.substr(0, std::min(count, buffer_.size()));
    buffer_.erase(0, bytes.size());
    return bytes;
}

bool SlavePort::waitHangUp() {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        pollfd in{fd_, POLLIN, 0};
        // POLLHUP is reported without being asked for. What is still unread is then thrown away
        // until read() itself confirms the hang-up.
        if (::poll(&in, 1, 100) > 0 && (in.revents & POLLHUP)) {
            char chunk[512];
            ssize_t n;
            while ((n = ::read(fd_, chunk, sizeof chunk)) > 0) {
            }
            return n == 0 || errno == EIO;
        }
    }
    return false;
}

}  // namespace corvane::sim::test
