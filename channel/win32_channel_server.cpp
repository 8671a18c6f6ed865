// The per-user channel's named pipe, served on one thread. Every pipe
// instance's overlapped operations signal one event, which the handlers'
// replies and the end set too: the thread looks at every connection (and
// whether it is to end) whenever it is set, and again after each operation
// it starts (starting one resets the event), so that nothing is missed.
#include "channel/win32_channel_server.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "channel/channel_lines.h"
#include "channel/queued_reply.h"
#include "channel/win32_user.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long the running instance waits for a request line once a client has connected.
constexpr std::chrono::milliseconds REQUEST_LIMIT{2000};
// Clients whose request is still coming, at most; the oldest is let go for a new one.
constexpr std::size_t MAX_PEERS = 32;
// Clients being answered at once, at most (a watch or a log is answered until it ends).
constexpr std::size_t MAX_CLIENTS = 32;
// Each pipe instance's buffers.
constexpr DWORD PIPE_BUFFER = 64 * 1024;
// How long a cancelled operation may take to end when the server ends.
constexpr std::chrono::milliseconds CANCEL_LIMIT{2000};
// How soon a pipe instance that could not be made is tried again.
constexpr std::chrono::milliseconds RETRY_PAUSE{100};

std::string errorText(const std::string& what, DWORD code) { return what + ": error " + std::to_string(code); }

// A manual-reset event, shared by the server and every reply it handed out
// (a reply may outlive the server in its handler's keeping).
class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (handle_ == nullptr) throw std::runtime_error(errorText("CreateEventW", GetLastError()));
    }
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }
    void set() const { SetEvent(handle_); }

private:
    HANDLE handle_;
};

// The pipe's security: a protected access list that lets the user's SID in, and no one else.
class PipeSecurity {
public:
    PipeSecurity() {
        const std::wstring sid = userSidText();
        if (sid.empty()) throw std::runtime_error("the user's SID cannot be had");
        const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            throw std::runtime_error(errorText("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError()));
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~PipeSecurity() { LocalFree(descriptor_); }
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// One instance of the pipe: local clients only, bytes, overlapped.
HANDLE createInstance(const std::wstring& name, PipeSecurity& security, bool first) {
    const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER, PIPE_BUFFER, 0,
                            security.attributes());
}

// One pipe instance and what goes on on it.
struct Connection {
    enum class Phase {
        Listening,  // waiting for a client
        Peer,       // a client whose request line is still coming
        Client,     // a client whose request was taken: its answers are written as they come
        Closing,    // done with: its operations are being cancelled
    };
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Phase phase = Phase::Listening;
    OVERLAPPED in{};   // ConnectNamedPipe, then the reads
    OVERLAPPED out{};  // the writes
    bool inPending = false;
    bool outPending = false;
    char readBuffer[512];
    Clock::time_point deadline;  // Peer
    std::string line;            // Peer: the request so far
    std::shared_ptr<QueuedReply> reply;
    std::string queued;   // Client: collected from the reply, not yet being written
    std::string writing;  // Client: the bytes of the write in flight
    bool finished = false;

    Connection(HANDLE handle, HANDLE event) : pipe(handle) {
        in.hEvent = event;
        out.hEvent = event;
    }
    ~Connection() {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    }
    bool busy() const {
        return (inPending && !HasOverlappedIoCompleted(&in)) || (outPending && !HasOverlappedIoCompleted(&out));
    }
};

}  // namespace

class Win32ChannelServer::Serving {
public:
    explicit Serving(const std::wstring& pipeName) : name_(pipeName), event_(std::make_shared<Event>()) {
        HANDLE first = createInstance(name_, security_, true);
        if (first == INVALID_HANDLE_VALUE) {
            throw std::runtime_error(errorText("cannot make the pipe " + narrow(name_), GetLastError()));
        }
        listener_ = std::make_unique<Connection>(first, event_->get());
    }

    ~Serving() {
        if (thread_.joinable()) {
            quitting_ = true;
            event_->set();
            thread_.join();
        }
        if (listener_) close(std::move(listener_));
        // What was cancelled ends within a moment; a connection whose operation
        // has not ended by then is left as it is (the system may still write to it).
        const auto until = Clock::now() + CANCEL_LIMIT;
        while (!closing_.empty() && Clock::now() < until) {
            reap();
            if (!closing_.empty()) Sleep(5);
        }
        for (auto& c : closing_) static_cast<void>(c.release());
    }

    void start(ChannelRequestHandler requests) {
        if (thread_.joinable()) throw std::logic_error("Win32ChannelServer: start() called twice");
        requests_ = std::move(requests);
        thread_ = std::thread([this] { serve(); });
    }

private:
    static std::string narrow(const std::wstring& text) {
        std::string result;
        for (const wchar_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
        return result;
    }

    void serve() {
        for (;;) {
            ResetEvent(event_->get());
            // Looked at after the last look: starting an operation resets the
            // event, and may have taken the end's wake-up with it.
            while (!quitting_ && sweep()) {
            }
            if (quitting_) break;
            DWORD wait = INFINITE;
            const auto now = Clock::now();
            auto nearest = Clock::time_point::max();
            for (const auto& c : connections_) {
                if (c->phase == Connection::Phase::Peer) nearest = std::min(nearest, c->deadline);
            }
            if (!listener_) nearest = std::min(nearest, retryAt_);
            if (nearest != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
                wait = static_cast<DWORD>(std::clamp<long long>(left, 0, 60000));
            }
            WaitForSingleObject(event_->get(), wait);
        }
        for (auto& c : connections_) {
            if (c->reply) c->reply->markGone();
            close(std::move(c));
        }
        connections_.clear();
    }

    // One look at everything; true when anything was done (and so another look is due).
    bool sweep() {
        bool progress = listen();
        for (auto& c : connections_) {
            switch (c->phase) {
                case Connection::Phase::Peer: progress |= servePeer(*c); break;
                case Connection::Phase::Client: progress |= serveClient(*c); break;
                default: break;
            }
        }
        // Stable: the peers stay in the order they came in, the oldest first.
        const auto done = std::stable_partition(connections_.begin(), connections_.end(),
                                                [](const auto& c) { return c->phase != Connection::Phase::Closing; });
        for (auto it = done; it != connections_.end(); ++it) close(std::move(*it));
        connections_.erase(done, connections_.end());
        reap();
        return progress;
    }

    // The instance that waits for the next client: made when there is none,
    // and taken on once a client has connected to it.
    bool listen() {
        if (!listener_) {
            if (Clock::now() < retryAt_) return false;
            HANDLE pipe = createInstance(name_, security_, false);
            if (pipe == INVALID_HANDLE_VALUE) {
                retryAt_ = Clock::now() + RETRY_PAUSE;
                return false;
            }
            listener_ = std::make_unique<Connection>(pipe, event_->get());
        }
        Connection& l = *listener_;
        bool connected = false;
        if (!l.inPending) {
            if (ConnectNamedPipe(l.pipe, &l.in)) {
                l.inPending = true;  // ended at once; its result is read below
            } else {
                const DWORD code = GetLastError();
                if (code == ERROR_IO_PENDING) {
                    l.inPending = true;
                } else if (code == ERROR_PIPE_CONNECTED) {
                    connected = true;  // connected before it was waited for
                } else {
                    close(std::move(listener_));
                    return true;
                }
            }
            if (!connected) return true;  // an operation started: look again
        }
        if (!connected) {
            if (!HasOverlappedIoCompleted(&l.in)) return false;
            DWORD ignored = 0;
            const bool ok = GetOverlappedResult(l.pipe, &l.in, &ignored, FALSE) ||
                            GetLastError() == ERROR_PIPE_CONNECTED;
            l.inPending = false;
            if (!ok) {
                close(std::move(listener_));
                return true;
            }
        }
        admit(std::move(listener_));
        return true;
    }

    // A client that has connected: one of this user's is given until its deadline for its request.
    void admit(std::unique_ptr<Connection> c) {
        ULONG pid = 0;
        if (!GetNamedPipeClientProcessId(c->pipe, &pid) || !sameUser(pid)) return close(std::move(c));
        const auto peers = std::count_if(connections_.begin(), connections_.end(), [](const auto& other) {
            return other->phase == Connection::Phase::Peer;
        });
        if (static_cast<std::size_t>(peers) >= MAX_PEERS) {
            const auto oldest = std::find_if(connections_.begin(), connections_.end(), [](const auto& other) {
                return other->phase == Connection::Phase::Peer;
            });
            (*oldest)->phase = Connection::Phase::Closing;
        }
        c->phase = Connection::Phase::Peer;
        c->deadline = Clock::now() + REQUEST_LIMIT;
        connections_.push_back(std::move(c));
    }

    // Starts a read on `c` unless one is on its way; false when the client has gone.
    static bool startRead(Connection& c, bool& started) {
        if (c.inPending) return true;
        if (!ReadFile(c.pipe, c.readBuffer, sizeof c.readBuffer, nullptr, &c.in) && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        c.inPending = true;
        started = true;
        return true;
    }

    // The bytes a read brought, once it has ended: none while it is on its way; -1 when it failed.
    static long finishedRead(Connection& c) {
        if (!c.inPending || !HasOverlappedIoCompleted(&c.in)) return 0;
        c.inPending = false;
        DWORD n = 0;
        if (!GetOverlappedResult(c.pipe, &c.in, &n, FALSE)) return -1;
        return static_cast<long>(n);
    }

    // Reads what the client has sent of its request; takes it once it is whole.
    bool servePeer(Connection& c) {
        bool progress = false;
        const long n = finishedRead(c);
        if (n < 0) {
            c.phase = Connection::Phase::Closing;  // gone
            return true;
        }
        if (n > 0) {
            progress = true;
            c.line.append(c.readBuffer, static_cast<std::size_t>(n));
            switch (settleLine(c.line, MAX_REQUEST_BYTES)) {
                case PendingLine::TooLong:  // refused by the reader, with its reason
                case PendingLine::Complete: takeRequest(c); return true;
                case PendingLine::Incomplete: break;
            }
        }
        if (Clock::now() >= c.deadline) {
            c.phase = Connection::Phase::Closing;
            return true;
        }
        if (!startRead(c, progress)) c.phase = Connection::Phase::Closing;
        return progress || c.phase == Connection::Phase::Closing;
    }

    // A client's request: refused with an answer, or handed to the handler
    // with the way back to the client.
    void takeRequest(Connection& c) {
        const auto wake = [event = event_] { event->set(); };
        c.phase = Connection::Phase::Client;
        c.reply = std::make_shared<QueuedReply>(wake);
        auto parsed = parseChannelRequest(c.line);
        std::string refusal;
        int exitCode = CHANNEL_BAD_REQUEST;
        if (const auto* why = std::get_if<std::string>(&parsed)) {
            refusal = *why;
        } else if (!requests_) {
            refusal = "this Corvane takes no requests";
        } else if (clients() > MAX_CLIENTS) {
            refusal = CHANNEL_BUSY;
            exitCode = CHANNEL_REFUSED;
        }
        if (!refusal.empty()) {
            c.queued = refusalLine(refusal, exitCode);
            c.reply->finish();
            return;
        }
        requests_(std::get<ChannelRequest>(parsed), c.reply);
    }

    std::size_t clients() const {
        return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
            return c->phase == Connection::Phase::Client;
        }));
    }

    // Writes what is queued for the client, and sees whether it has gone:
    // what it sends after its request is read and dropped, and the read
    // fails once it has closed its end.
    bool serveClient(Connection& c) {
        bool progress = false;
        c.reply->collect(c.queued, c.finished);
        if (c.reply->gone() || finishedRead(c) < 0) {
            c.reply->markGone();
            c.phase = Connection::Phase::Closing;
            return true;
        }
        if (c.outPending && HasOverlappedIoCompleted(&c.out)) {
            c.outPending = false;
            progress = true;
            DWORD n = 0;
            if (!GetOverlappedResult(c.pipe, &c.out, &n, FALSE)) {
                c.reply->markGone();
                c.phase = Connection::Phase::Closing;
                return true;
            }
            c.writing.erase(0, n);
            c.reply->written(n);
        }
        if (!c.outPending) {
            c.writing += c.queued;
            c.queued.clear();
            if (!c.writing.empty()) {
                if (!WriteFile(c.pipe, c.writing.data(), static_cast<DWORD>(c.writing.size()), nullptr, &c.out) &&
                    GetLastError() != ERROR_IO_PENDING) {
                    c.reply->markGone();
                    c.phase = Connection::Phase::Closing;
                    return true;
                }
                c.outPending = true;
                progress = true;
            } else if (c.finished) {
                // All written: the client reads what its pipe holds, then finds the end.
                c.reply->markGone();
                c.phase = Connection::Phase::Closing;
                return true;
            }
        }
        if (!startRead(c, progress)) {
            c.reply->markGone();
            c.phase = Connection::Phase::Closing;
            return true;
        }
        return progress;
    }

    // Cancels what is on its way on `c`; it is let go once that has ended.
    void close(std::unique_ptr<Connection> c) {
        c->phase = Connection::Phase::Closing;
        if (c->inPending || c->outPending) CancelIoEx(c->pipe, nullptr);
        closing_.push_back(std::move(c));
    }

    // Lets go of the closed connections whose operations have ended.
    void reap() {
        closing_.erase(std::remove_if(closing_.begin(), closing_.end(), [](const auto& c) { return !c->busy(); }),
                       closing_.end());
    }

    std::wstring name_;
    PipeSecurity security_;
    std::shared_ptr<Event> event_;
    std::unique_ptr<Connection> listener_;
    Clock::time_point retryAt_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> closing_;
    ChannelRequestHandler requests_;
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

Win32ChannelServer::Win32ChannelServer(const std::wstring& pipeName) : serving_(std::make_unique<Serving>(pipeName)) {}

Win32ChannelServer::~Win32ChannelServer() = default;

void Win32ChannelServer::start(ChannelRequestHandler requests) { serving_->start(std::move(requests)); }

}  // namespace corvane
