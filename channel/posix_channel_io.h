#pragma once
// What both ends of the per-user channel use on POSIX systems: descriptors,
// bounded waits and writes, the socket's address and its peer's user.
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace corvane::posix_channel {

using Clock = std::chrono::steady_clock;

constexpr const char* SOCKET_NAME = "corvane.sock";

std::string errnoText(const std::string& what, int err);

// A descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};


// The address of the socket "corvane.sock" in `dir`; none when its path is too long for one.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& dir);

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool waitFor(int fd, short events, Clock::time_point deadline);

// Writes all of `text` to the non-blocking socket `fd` before `deadline`.
bool writeAll(int fd, const std::string& text, Clock::time_point deadline);

// Whether the peer on the socket `fd` runs as this user.
bool samePeer(int fd);

}  // namespace corvane::posix_channel
