#include "channel/posix_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_NAME = "corvane.lock";
constexpr const char* SOCKET_NAME = "corvane.sock";
constexpr std::size_t MAX_LINE = 512;
// How long the running instance waits for a request line once a peer has connected.
constexpr std::chrono::milliseconds REQUEST_LIMIT{2000};
// Peers whose request is still coming, at most; the oldest is let go for a new one.
constexpr std::size_t MAX_PEERS = 32;
// How often a later start tries again while the running instance is not yet listening.
constexpr std::chrono::milliseconds RETRY_PAUSE{50};

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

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

// A directory of this user's that no one else may enter, and not a link to one.
bool privateDirectory(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socketAddress(const fs::path& dir) {
    const std::string path = (dir / SOCKET_NAME).string();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, events, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Reads one line (without its line end) of at most MAX_LINE bytes from the
// non-blocking `fd` before `deadline`; none otherwise.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    while (line.size() <= MAX_LINE) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        } else if (n == 0) {
            return std::nullopt;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < text.size()) {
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

// The activation token's word in a request line.
constexpr const char* TOKEN_FIELD = "xdg-activation-token=";

// The request of a line, or none when the line is not one: "show", then the
// start-up id and the activation token's field, each when there is one.
std::optional<ShowRequest> parseRequest(const std::string& line) {
    if (line == "show") return ShowRequest{};
    if (line.rfind("show ", 0) != 0) return std::nullopt;
    ShowRequest request;
    std::string rest = line.substr(5);
    const std::size_t field = rest.rfind(TOKEN_FIELD);
    if (field != std::string::npos && (field == 0 || rest[field - 1] == ' ')) {
        request.activationToken = cleanStartupId(rest.substr(field + std::string(TOKEN_FIELD).size()));
        rest.erase(field == 0 ? 0 : field - 1);
    }
    request.startupId = cleanStartupId(rest);
    return request;
}

std::string requestLine(const ShowRequest& request) {
    std::string line = "show";
    if (!request.startupId.empty()) line += " " + request.startupId;
    if (!request.activationToken.empty()) line += std::string(" ") + TOKEN_FIELD + request.activationToken;
    return line + "\n";
}

// Whether the peer on `fd` has closed its end: a later start that gave up
// waiting before this instance listened, whose request is stale.
bool gone(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

// Whether the peer on `fd` runs as this user.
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

class PosixRunningInstance : public RunningInstance {
public:
    PosixRunningInstance(Fd lock, Fd listener, fs::path socketPath)
        : lock_(std::move(lock)), listener_(std::move(listener)), socketPath_(std::move(socketPath)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(errnoText("pipe", errno));
        wakeRead_ = Fd(fds[0]);
        wakeWrite_ = Fd(fds[1]);
    }

    ~PosixRunningInstance() override {
        if (thread_.joinable()) {
            const char byte = 1;
            while (::write(wakeWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        // Still the lock's holder: no one else can have bound a socket of the same name meanwhile.
        ::unlink(socketPath_.c_str());
        listener_.reset();
        lock_.reset();
    }

    void listen(std::function<void(const ShowRequest&)> show) override {
        if (thread_.joinable()) throw std::logic_error("RunningInstance: listen() called twice");
        show_ = std::move(show);
        thread_ = std::thread([this] { serve(); });
    }

private:
    // A connected peer whose request line is still coming.
    struct Peer {
        Fd fd;
        Clock::time_point deadline;
        std::string line;
    };

    // Serves every peer at once, none of them in turn: a peer that connects
    // and then says nothing holds up neither the others nor the end.
    void serve() {
        std::vector<Peer> peers;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}});
            int timeout = -1;
            for (const Peer& peer : peers) {
                fds.push_back({peer.fd.get(), POLLIN, 0});
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - Clock::now()).count();
                const int wait = static_cast<int>(std::max<long long>(0, left));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
            // Peers first: the vector may grow below.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const bool open = fds[2 + i].revents == 0 ? Clock::now() < peers[i].deadline : take(peers[i]);
                if (open) peers[kept++] = std::move(peers[i]);
            }
            peers.resize(kept);
            if (fds[0].revents & POLLIN) admit(peers);
        }
    }

    // Accepts every peer waiting: those of this user, up to MAX_PEERS at
    // once, the oldest let go to make room.
    void admit(std::vector<Peer>& peers) {
        for (;;) {
            Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) return;
            if (!samePeer(fd.get())) continue;
            if (peers.size() >= MAX_PEERS) peers.erase(peers.begin());
            peers.push_back(Peer{std::move(fd), Clock::now() + REQUEST_LIMIT, {}});
        }
    }

    // Reads what `peer` has sent; answers a whole request. False once the
    // peer is done with: answered, gone, or past what a request may be.
    bool take(Peer& peer) {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(peer.fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Clock::now() < peer.deadline;
            if (n <= 0) return false;
            peer.line.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = peer.line.find('\n');
            if (end == std::string::npos) {
                if (peer.line.size() > MAX_LINE) return false;
                continue;
            }
            if (end > MAX_LINE) return false;
            peer.line.resize(end);
            const std::optional<ShowRequest> request = parseRequest(peer.line);
            if (request && !gone(peer.fd.get())) {
                show_(*request);
                // A few bytes into an empty socket: taken at once, or the peer is gone.
                ::send(peer.fd.get(), "shown\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return false;
        }
    }

    Fd lock_;
    Fd listener_;
    fs::path socketPath_;
    Fd wakeRead_;
    Fd wakeWrite_;
    std::function<void(const ShowRequest&)> show_;
    std::thread thread_;
};

// Takes the lock of `dir`: the lock's descriptor, or none when another process holds it.
// Raises when the lock file cannot be opened.
Fd takeLock(const fs::path& dir) {
    const fs::path path = dir / LOCK_NAME;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw std::runtime_error(errnoText("cannot open " + path.string(), errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Fd();
        throw std::runtime_error(errnoText("cannot lock " + path.string(), errno));
    }
    return fd;
}

// Listens on the socket of `dir`, replacing whatever a process that held the lock before left there.
Fd bindListener(const sockaddr_un& address) {
    ::unlink(address.sun_path);
    // Non-blocking: the running instance takes every peer waiting, then polls again.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) throw std::runtime_error(errnoText("socket", errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(errnoText(std::string("cannot bind ") + address.sun_path, errno));
    }
    if (::listen(fd.get(), 16) != 0) throw std::runtime_error(errnoText("listen", errno));
    return fd;
}

// Hands `request` to the instance listening at `address`; true once it has taken it.
bool handOver(const sockaddr_un& address, const ShowRequest& request, Clock::time_point deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!waitFor(fd.get(), POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    if (!samePeer(fd.get())) return false;
    if (!writeAll(fd.get(), requestLine(request), deadline)) return false;
    return readLine(fd.get(), deadline) == std::optional<std::string>("shown");
}

}  // namespace

std::optional<fs::path> userCacheDirectory(const char* cacheHome, const char* home) {
    if (cacheHome != nullptr && *cacheHome == '/') return fs::path(cacheHome);
    if (home != nullptr && *home == '/') return fs::path(home) / ".cache";
    return std::nullopt;
}

std::optional<fs::path> instanceDirectory(const char* runtimeDir, const std::optional<fs::path>& cacheDir) {
    if (runtimeDir != nullptr && *runtimeDir == '/' && privateDirectory(runtimeDir)) return fs::path(runtimeDir);
    if (!cacheDir) return std::nullopt;
    // Made if missing, closed to others; one that is there already must be private too.
    const fs::path fallback = *cacheDir / "corvane";
    if (::mkdir(cacheDir->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!privateDirectory(fallback)) return std::nullopt;
    return fallback;
}

InstanceClaim claimInstanceIn(const fs::path& dir, const ShowRequest& request, std::chrono::milliseconds patience) {
    InstanceClaim claim;
    const std::optional<sockaddr_un> address = socketAddress(dir);
    if (!address) {
        claim.detail = "the path of " + (dir / SOCKET_NAME).string() + " is too long for a socket";
        return claim;
    }
    const ShowRequest clean{cleanStartupId(request.startupId), cleanStartupId(request.activationToken)};
    const auto deadline = Clock::now() + patience;
    try {
        for (;;) {
            if (Fd lock = takeLock(dir)) {
                Fd listener = bindListener(*address);
                claim.outcome = InstanceClaim::Outcome::First;
                claim.instance = std::make_unique<PosixRunningInstance>(std::move(lock), std::move(listener),
                                                                        fs::path(address->sun_path));
                return claim;
            }
            // Another process holds the lock: it is the running instance, or is becoming it.
            if (handOver(*address, clean, deadline)) {
                claim.outcome = InstanceClaim::Outcome::HandedOver;
                return claim;
            }
            if (Clock::now() >= deadline) {
                claim.outcome = InstanceClaim::Outcome::NoAnswer;
                claim.detail = "another Corvane holds " + (dir / LOCK_NAME).string() + " but did not answer within " +
                               std::to_string(patience.count()) + " ms";
                return claim;
            }
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
    } catch (const std::exception& e) {
        claim.outcome = InstanceClaim::Outcome::Alone;
        claim.instance.reset();
        claim.detail = e.what();
        return claim;
    }
}

InstanceClaim claimInstance(const ShowRequest& request) {
    const std::optional<fs::path> dir =
        instanceDirectory(std::getenv("XDG_RUNTIME_DIR"), userCacheDirectory(std::getenv("XDG_CACHE_HOME"),
                                                                              std::getenv("HOME")));
    if (!dir) {
        InstanceClaim claim;
        claim.detail = "no private directory for the instance lock";
        return claim;
    }
    return claimInstanceIn(*dir, request, std::chrono::seconds(10));
}

}  // namespace corvane
