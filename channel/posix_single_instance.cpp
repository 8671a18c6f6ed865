#include "channel/posix_single_instance.h"

#include "channel/channel_lines.h"
#include "channel/posix_channel_io.h"
#include "channel/queued_reply.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

using namespace posix_channel;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_NAME = "corvane.lock";
constexpr std::size_t MAX_LINE = 512;
// How long the running instance waits for a request line once a peer has connected.
constexpr std::chrono::milliseconds REQUEST_LIMIT{2000};
// Peers whose request is still coming, at most; the oldest is let go for a new one.
constexpr std::size_t MAX_PEERS = 32;
// Clients being answered at once, at most (a watch or a log is answered until it ends).
constexpr std::size_t MAX_CLIENTS = 32;
// How long the serving thread pauses after a failed wait, and after a failed attempt to listen anew.
constexpr std::chrono::milliseconds FAILED_WAIT_PAUSE{100};
constexpr std::chrono::milliseconds RELISTEN_PAUSE{1000};
// How often a later start tries again while the running instance is not yet listening.
constexpr std::chrono::milliseconds RETRY_PAUSE{50};

// A directory of this user's that no one else may enter, and not a link to one.
bool privateDirectory(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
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

// The channel's wake-up: a pipe whose reading end the serving thread polls.
// Shared by the instance and every reply, so that a reply kept by its handler
// after the instance has ended never writes to a descriptor reused meanwhile.
class WakePipe {
public:
    WakePipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(errnoText("pipe", errno));
        read_ = Fd(fds[0]);
        write_ = Fd(fds[1]);
    }
    // One byte; a full pipe has a wake-up pending already.
    void wake() {
        const char byte = 1;
        while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void drain() {
        char bytes[64];
        while (::read(read_.get(), bytes, sizeof bytes) > 0) {
        }
    }
    int readFd() const { return read_.get(); }

private:
    Fd read_;
    Fd write_;
};

// Writes the answer to a refused request to a client that is let go at once.
void answerAndClose(int fd, const std::string& error, int exitCode = CHANNEL_BAD_REQUEST) {
    const std::string line = refusalLine(error, exitCode);
    // A short line into an empty socket: taken at once, or the client is gone.
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Fd bindListener(const sockaddr_un& address);

class PosixRunningInstance : public RunningInstance {
public:
    PosixRunningInstance(Fd lock, Fd listener, fs::path socketPath)
        : lock_(std::move(lock)),
          listener_(std::move(listener)),
          socketPath_(std::move(socketPath)),
          wake_(std::make_shared<WakePipe>()) {}

    ~PosixRunningInstance() override {
        if (thread_.joinable()) {
            quitting_ = true;
            wake_->wake();
            thread_.join();
        }
        // Still the lock's holder: no one else can have bound a socket of the same name meanwhile.
        ::unlink(socketPath_.c_str());
        listener_.reset();
        lock_.reset();
    }

    void listen(std::function<void(const ShowRequest&)> show, ChannelRequestHandler requests) override {
        if (thread_.joinable()) throw std::logic_error("RunningInstance: listen() called twice");
        show_ = std::move(show);
        requests_ = std::move(requests);
        thread_ = std::thread([this] { serve(); });
    }

private:
    // A connected peer whose request line is still coming.
    struct Peer {
        Fd fd;
        Clock::time_point deadline;
        std::string line;
    };
    // A client whose request was taken: its answers are written as they come.
    struct Client {
        Fd fd;
        std::shared_ptr<QueuedReply> reply;
        std::string out;
        bool finished = false;
        bool readEnded = false;  // the client has shut its end for writing
    };

    // Serves every peer and client at once, none of them in turn: one that
    // connects and then says nothing, or reads nothing, holds up neither the
    // others nor the end.
    void serve() {
        std::vector<Peer> peers;
        std::vector<Client> clients;
        std::vector<pollfd> fds;
        for (;;) {
            // What handlers queued since the last turn; clients done with are closed.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client& c = clients[i];
                c.reply->collect(c.out, c.finished);
                const bool open = !c.reply->gone() && (!c.out.empty() || !c.finished);
                if (open) {
                    // Never moved onto itself: a string moved onto itself may come out empty.
                    if (kept != i) clients[kept] = std::move(c);
                    ++kept;
                } else {
                    c.reply->markGone();
                }
            }
            clients.resize(kept);

            fds.assign({{listener_.get(), POLLIN, 0}, {wake_->readFd(), POLLIN, 0}});
            int timeout = -1;
            for (const Peer& peer : peers) {
                fds.push_back({peer.fd.get(), POLLIN, 0});
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - Clock::now()).count();
                const int wait = static_cast<int>(std::max<long long>(0, left));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            for (const Client& c : clients) {
                fds.push_back({c.fd.get(), static_cast<short>((c.readEnded ? 0 : POLLIN) | (c.out.empty() ? 0 : POLLOUT)), 0});
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                // A failed wait (no memory for it, for a moment) ends nothing: the lock stays held,
                // so this thread must go on serving, or later starts would wait for it in vain.
                if (errno != EINTR) std::this_thread::sleep_for(FAILED_WAIT_PAUSE);
                continue;
            }
            if (fds[1].revents != 0) {
                wake_->drain();
                if (quitting_) break;
            }
            if (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) {
                // The listening socket broke: listen anew on the same name (this process holds the lock).
                relisten();
                continue;
            }
            // Clients, then peers: both vectors may grow below.
            const std::size_t firstClient = 2 + peers.size();
            kept = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (serveClient(clients[i], fds[firstClient + i].revents)) {
                    if (kept != i) clients[kept] = std::move(clients[i]);
                    ++kept;
                } else {
                    clients[i].reply->markGone();
                }
            }
            clients.resize(kept);
            kept = 0;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const bool open =
                    fds[2 + i].revents == 0 ? Clock::now() < peers[i].deadline : take(peers[i], clients);
                if (open) {
                    if (kept != i) peers[kept] = std::move(peers[i]);
                    ++kept;
                }
            }
            peers.resize(kept);
            if (fds[0].revents & POLLIN) admit(peers);
        }
        for (Client& c : clients) c.reply->markGone();
    }

    void relisten() {
        try {
            const std::optional<sockaddr_un> address = socketAddress(socketPath_.parent_path());
            if (address) {
                listener_ = bindListener(*address);
                return;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(RELISTEN_PAUSE);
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

    // Writes what is queued for `client` and sees whether it has gone. False
    // once it is done with.
    bool serveClient(Client& client, short revents) {
        if (revents & (POLLERR | POLLNVAL | POLLHUP)) return false;  // closed (or broken) at both ends
        if (revents & POLLIN) {
            // A client says nothing after its request: what it sends is read and dropped.
            // Its end shut for writing is no end of the connection: the answers still go out.
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(client.fd.get(), buffer, sizeof buffer);
                if (n > 0) continue;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0) return false;
                client.readEnded = true;
                break;
            }
        }
        while (!client.out.empty()) {
            const ssize_t n = ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                client.out.erase(0, static_cast<std::size_t>(n));
                client.reply->written(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return false;
            }
        }
        return !(client.finished && client.out.empty());
    }

    // Reads what `peer` has sent; answers a whole request, or takes it on as
    // a client. False once the peer is done with here: answered, gone, taken
    // on, or past what a request may be.
    bool take(Peer& peer, std::vector<Client>& clients) {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(peer.fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Clock::now() < peer.deadline;
            if (n == 0 && lineKind(peer.line) == LineKind::Request) answerAndClose(peer.fd.get(), REQUEST_UNENDED);
            if (n <= 0) return false;
            peer.line.append(buffer, static_cast<std::size_t>(n));
            const bool request = lineKind(peer.line) == LineKind::Request;
            const PendingLine line = settleLine(peer.line, request ? MAX_REQUEST_BYTES : MAX_LINE);
            if (line == PendingLine::TooLong && !request) return false;
            if (line == PendingLine::Incomplete) continue;
            if (request) {  // a line too long is refused by the reader, with its reason
                takeRequest(peer, clients);
                return false;
            }
            const std::optional<ShowRequest> show = parseRequest(peer.line);
            if (show && !gone(peer.fd.get())) {
                show_(*show);
                // A few bytes into an empty socket: taken at once, or the peer is gone.
                ::send(peer.fd.get(), "shown\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return false;
        }
    }

    // A client's request: refused with an answer, or handed to the handler
    // with the way back to the client.
    void takeRequest(Peer& peer, std::vector<Client>& clients) {
        auto parsed = parseChannelRequest(peer.line);
        if (const auto* why = std::get_if<std::string>(&parsed)) return answerAndClose(peer.fd.get(), *why);
        if (!requests_) return answerAndClose(peer.fd.get(), "this Corvane takes no requests");
        if (clients.size() >= MAX_CLIENTS) {
            return answerAndClose(peer.fd.get(), CHANNEL_BUSY, CHANNEL_REFUSED);
        }
        auto reply = std::make_shared<QueuedReply>([wake = wake_] { wake->wake(); });
        clients.push_back(Client{std::move(peer.fd), reply, {}, false, false});
        requests_(std::get<ChannelRequest>(parsed), reply);
    }

    Fd lock_;
    Fd listener_;
    fs::path socketPath_;
    std::shared_ptr<WakePipe> wake_;
    std::atomic<bool> quitting_{false};
    std::function<void(const ShowRequest&)> show_;
    ChannelRequestHandler requests_;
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

std::optional<fs::path> userInstanceDirectory() {
    return instanceDirectory(std::getenv("XDG_RUNTIME_DIR"),
                             userCacheDirectory(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
}

InstanceClaim claimInstance(const ShowRequest& request) {
    const std::optional<fs::path> dir = userInstanceDirectory();
    if (!dir) {
        InstanceClaim claim;
        claim.detail = "no private directory for the instance lock";
        return claim;
    }
    return claimInstanceIn(*dir, request, std::chrono::seconds(10));
}

}  // namespace corvane
