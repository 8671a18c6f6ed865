/*
 * Reaches the Corvane listening in a directory and talks to it in lines over a non-blocking Unix
 * socket. Connecting yields a client only once the connection stands and the peer proves to run as
 * the same user; a null pointer stands for each failure on the way. After that a request goes out
 * whole, and answers are cut from the received bytes one at a time.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "channel/channel_client.h"
#include "channel/channel_lines.h"
#include "channel/posix_channel_io.h"
#include "channel/posix_single_instance.h"

namespace corvane {
namespace {

using namespace posix_channel;

// How long connecting to a listening Corvane may take.
constexpr std::chrono::seconds CONNECT_LIMIT{2};

class PosixChannelClient : public ChannelClient {
public:
    explicit PosixChannelClient(Fd fd) : fd_(std::move(fd)) {}

    bool send(const ChannelRequest& request, Clock::time_point deadline) override {
        return writeAll(fd_.get(), channelRequestLine(request), deadline);
    }

    // Asks the reader before the socket, since one chunk may bring several answers. The deadline
    // counts only when the socket is empty: bytes already there are still taken after it has
    // passed.
    Read next(ChannelAnswer& answer, Clock::time_point deadline) override {
        for (;;) {
            switch (answers_.next(answer)) {
                case AnswerReader::Next::Answer: return Read::Answer;
                case AnswerReader::Next::Broken: return Read::Closed;
                case AnswerReader::Next::More: break;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                answers_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return Read::Closed;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Ready can also mean hung up; the next recv tells which.
                if (!waitFor(fd_.get(), POLLIN, deadline)) return Read::TimedOut;
            } else if (errno != EINTR) {
                return Read::Closed;
            }
        }
    }

    // A next() that is waiting wakes and returns Closed once nothing is left to receive.
    void interrupt() override {
        // The socket stays open (no descriptor is closed under a wait); its waits end at once.
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

private:
    Fd fd_;
    AnswerReader answers_;
};

}  // namespace

std::unique_ptr<ChannelClient> connectToCorvaneIn(const std::filesystem::path& dir) {
    const std::optional<sockaddr_un> address = socketAddress(dir);
    if (!address) return nullptr;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return nullptr;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // No socket, or none listening on it: no Corvane runs (or it is not listening yet).
        if (errno != EINPROGRESS && errno != EAGAIN) return nullptr;
        if (!waitFor(fd.get(), POLLOUT, Clock::now() + CONNECT_LIMIT)) return nullptr;
        // Writable says only that a pending connect has ended; SO_ERROR holds its result, 0 for
        // success.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return nullptr;
    }
    // Checked before a request is written, so another user's process listening there receives
    // none.
    if (!samePeer(fd.get())) return nullptr;
    return std::make_unique<PosixChannelClient>(std::move(fd));
}

std::unique_ptr<ChannelClient> connectToCorvane() {
    const std::optional<std::filesystem::path> dir = userInstanceDirectory();
    if (!dir) return nullptr;
    return connectToCorvaneIn(*dir);
}

}  // namespace corvane
