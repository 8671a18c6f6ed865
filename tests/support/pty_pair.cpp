/*
 * Creates a raw pseudo-terminal and plays the device on its master end. Writes loop until all
 * bytes are taken; reads poll first, so they do not block past their limit. A master_ of -1 means
 * unplugged: writing data then raises, while both reads return empty.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/pty_facility.h"

namespace corvane::test {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

PtyPair::PtyPair() {
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw SerialError(errnoText("openpty failed"));
    slavePath_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
}

void PtyPair::write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // Checked inside the loop, so writing no bytes succeeds even after the master is closed.
        if (master_ < 0) throw SerialError("pty master closed");
        const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SerialError(errnoText("pty master write failed"));
        }
        // A write may take only part: if 4 of 10 bytes go, the next round sends 6 from offset 4.
        done += static_cast<std::size_t>(n);
    }
}

Bytes PtyPair::readUntil(const Bytes& needle, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    Bytes got;
    while (master_ >= 0 && got.find(needle) == Bytes::npos) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{master_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            // A chunk can run past the needle; the extra bytes are returned too, not kept for the
            // next call.
            got.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            break;  // every slave descriptor closed
        }
    }
    return got;
}

Bytes PtyPair::readAvailable() {
    Bytes got;
    while (master_ >= 0) {
        pollfd pfd{master_, POLLIN, 0};
        // A hang-up alone also makes poll() return 1, hence the separate test for POLLIN.
        if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        char chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

void PtyPair::closeMaster() {
    if (master_ < 0) return;
    ::close(master_);
    // Marks the end as closed, so the destructor's call does not close a reused descriptor number.
    master_ = -1;
}

}  // namespace corvane::test
