/*
 * Bounded socket work for both ends of the channel. Deadlines are points in time, so retries after
 * a signal or a partial write share one limit instead of starting it again.
 */
#include "channel/posix_channel_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::posix_channel {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& dir) {
    const std::string path = (dir / SOCKET_NAME).string();
    sockaddr_un address{};
    // The ending zero needs a byte too: where sun_path holds 108 bytes, a path of 107 fits and one
    // of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.3 ms left waits 1 ms rather than counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, events, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// False may leave part of the text sent. If 600 of 1000 bytes are taken, the next send starts at
// byte 600.
bool writeAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// A failed query counts as another user.
bool samePeer(int fd) {
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

}  // namespace corvane::posix_channel
