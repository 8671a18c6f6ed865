// Sends a stream of received lines to the real link through a pseudo-terminal,
// once written whole and once in chunks. The link must hand its observer the
// same results both ways (the ones the stream gives when it is split at each
// CR LF and every line is parsed directly) and trace the same lines.
//
// Input layout:
//   byte 0           n = (byte 0 & 7) + 1, the number of chunk sizes
//   bytes 1 to n     chunk sizes, byte + 1 (1 to 256), used in turn for the
//                    first 64 chunks; the rest of the stream follows whole
//   the rest         what the dongle sends; CR LF is appended, so the last line
//                    ends and no read ever waits for its time-out
//
// The link reads until its first line that gives no message or raises; it is
// put to sleep after the last message the stream holds. A writer thread sends
// each chunk only once the link has taken every byte written before it, so the
// link's reads see the chunks one by one.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/diag.h"
#include "link/wren_interface.h"
#include "protocol/wren_parser.h"
#include "tests/support/pty_facility.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MAX_INPUT_SIZE = 4096;
// Each chunk costs a round trip between threads; this bounds an input's time.
constexpr std::size_t MAX_CHUNKS = 64;
const std::string PORT_NAME = "ttyFUZZ0";
const std::string HWID = "USB VID:PID=0A12:4007 SER=QTX748-FUZZ";
// No pause between passes, so that an input costs what its reads cost. The read time-out is
// never reached (every line ends in CR LF); it only has to outlast a stalled
// writer on a loaded machine.
const LinkTimings TIMINGS{0ms, 10s};
// A run that has not ended by then is stuck.
constexpr auto RUN_DEADLINE = 20s;

// The writer's waits spin for as long as the scheduler makes them; keeping
// them out of the coverage map keeps that from looking like new behaviour.
#if defined(__clang__)
#define CORVANE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define CORVANE_NO_COVERAGE
#endif

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_link_lines: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

std::string describe(const WrenMessage& m) {
    return std::string("message ") + typeid(m).name() + " " + m.header + " " + m.bytes;
}

// What the stream gives when split and parsed directly, as the link would
// report it to its observer.
struct Expected {
    enum class End { Complete, NoMessage, Error };
    std::vector<std::string> messages;
    End end = End::Complete;
    std::string error;
};

Expected expected(const WrenParser& parser, const Bytes& stream) {
    diag::Recorder quiet;
    Expected result;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t end = stream.find("\r\n", at);
        if (end == Bytes::npos) fail("stream without a final CR LF");
        const Bytes line = stream.substr(at, end - at);
        at = end + 2;
        try {
            const MessagePtr m = parser.run(line);
            if (!m) {
                result.end = Expected::End::NoMessage;
                return result;
            }
            result.messages.push_back(describe(*m));
        } catch (const std::exception& e) {
            result.end = Expected::End::Error;
            result.error = e.what();
            return result;
        }
    }
    return result;
}

class Observer : public WrenInterfaceDelegate {
public:
    Observer(WrenInterface*& link, std::size_t stopAfter) : link_(link), stopAfter_(stopAfter) {}

    void interfaceState(bool enabled, std::optional<std::string> port) override {
        events.push_back(std::string("state ") + (enabled ? "on " : "off ") + port.value_or("-"));
    }

    void handleMessage(const MessagePtr& message) override {
        events.push_back(describe(*message));
        // Every line has been read: end the read loop.
        if (++messages_ == stopAfter_) link_->setSleep(true);
    }

    std::vector<std::string> events;

private:
    WrenInterface*& link_;
    const std::size_t stopAfter_;
    std::size_t messages_ = 0;
};

// The dongle's side: writes the stream to the pty master on a thread of its
// own. Before each chunk after the first it waits until no byte is left to
// read on the slave, that is until the link has taken everything so far.
class Feeder {
public:
    Feeder(test::PtyPair& pty, const Bytes& stream, const std::vector<std::size_t>& chunks)
        : pty_(pty), stream_(stream), chunks_(chunks), deadline_(std::chrono::steady_clock::now() + RUN_DEADLINE) {
        // A slave descriptor of our own to look at the input queue the link reads.
        slave_ = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) fail("cannot open the pty slave");
        const int flags = ::fcntl(pty.masterFd(), F_GETFL);
        ::fcntl(pty.masterFd(), F_SETFL, flags | O_NONBLOCK);
        thread_ = std::thread([this] { feed(); });
    }

    ~Feeder() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(slave_);
    }

private:
    CORVANE_NO_COVERAGE void feed() {
        std::size_t at = 0;
        for (std::size_t i = 0; at < stream_.size() && !stop_; ++i) {
            const std::size_t left = stream_.size() - at;
            const std::size_t n =
                chunks_.empty() || i + 1 >= MAX_CHUNKS ? left : std::min(chunks_[i % chunks_.size()], left);
            if (at > 0 && !waitDrained()) return;
            write(stream_.data() + at, n);
            at += n;
        }
        // The link ends its run by itself; one that does not is stuck.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_until(lock, deadline_, [this] { return stop_.load(); })) fail("the link's run never ended");
    }

    CORVANE_NO_COVERAGE void write(const char* data, std::size_t size) {
        while (size > 0 && !stop_) {
            const ssize_t n = ::write(pty_.masterFd(), data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                fail("pty master write failed");
            } else {
                pollfd pfd{pty_.masterFd(), POLLOUT, 0};
                ::poll(&pfd, 1, 10);
                checkDeadline();
            }
        }
    }

    // Polling the slave also pushes what the master wrote into its input
    // queue, so "nothing readable" means the link has read it all. False when
    // the run ended first (the link stops reading at a line it refuses).
    CORVANE_NO_COVERAGE bool waitDrained() {
        while (!stop_) {
            pollfd pfd{slave_, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, 0);
            if (ready == 0) return true;
            if (ready < 0 && errno != EINTR) fail("poll on the pty slave failed");
            checkDeadline();
            ::sched_yield();
        }
        return false;
    }

    CORVANE_NO_COVERAGE void checkDeadline() const {
        if (std::chrono::steady_clock::now() > deadline_) fail("the link stopped reading");
    }

    test::PtyPair& pty_;
    const Bytes& stream_;
    const std::vector<std::size_t>& chunks_;
    const std::chrono::steady_clock::time_point deadline_;
    int slave_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    std::vector<std::string> events;  // observer calls
    std::vector<std::string> trace;   // the link's diagnostic lines
};

// One pass of the link over a fresh pty, the stream written in `chunks`
// (whole when empty).
Outcome runLink(const Bytes& stream, const std::vector<std::size_t>& chunks, std::size_t stopAfter) {
    test::PtyPair pty;
    test::PtyFacility facility;
    facility.registerPort(PORT_NAME, HWID, pty.slavePath());
    WrenInterface* linkRef = nullptr;
    Observer observer(linkRef, stopAfter);
    diag::Recorder recorder;
    WrenInterface link(observer, facility, TIMINGS, Platform::Other);
    linkRef = &link;
    {
        Feeder feeder(pty, stream, chunks);
        link.runOnce();
    }
    return Outcome{observer.events, recorder.lines()};
}

// Lines for a report, with control and non-ASCII bytes as \xNN.
std::string joined(const std::vector<std::string>& lines) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (const auto& l : lines) {
        text += "\n  ";
        for (unsigned char c : l) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                text += static_cast<char>(c);
            } else {
                text += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            }
        }
    }
    return text;
}

void check(const std::uint8_t* data, std::size_t size) {
    static const WrenParser parser;
    if (size < 1 || size > MAX_INPUT_SIZE) return;
    const std::size_t planSize = (data[0] & 7u) + 1;
    if (size < 1 + planSize) return;
    std::vector<std::size_t> chunks;
    for (std::size_t i = 1; i <= planSize; ++i) chunks.push_back(std::size_t{data[i]} + 1);
    Bytes stream(reinterpret_cast<const char*>(data + 1 + planSize), size - 1 - planSize);
    stream += "\r\n";

    const Expected want = expected(parser, stream);
    const std::size_t stopAfter =
        want.end == Expected::End::Complete ? want.messages.size() : std::numeric_limits<std::size_t>::max();

    std::vector<std::string> events{"state on " + PORT_NAME};
    events.insert(events.end(), want.messages.begin(), want.messages.end());
    if (want.end == Expected::End::Error) events.push_back("state off -");

    const Outcome whole = runLink(stream, {}, stopAfter);
    if (whole.events != events) {
        fail("written whole, the observer heard", joined(whole.events) + "\ninstead of" + joined(events));
    }
    if (want.end == Expected::End::Error &&
        std::find(whole.trace.begin(), whole.trace.end(), want.error) == whole.trace.end()) {
        fail("the parse error's text was not traced", want.error);
    }
    const Outcome chunked = runLink(stream, chunks, stopAfter);
    if (chunked.events != whole.events) {
        fail("written in chunks, the observer heard", joined(chunked.events) + "\ninstead of" + joined(whole.events));
    }
    if (chunked.trace != whole.trace) {
        fail("the trace differs between whole and chunked writes",
             "whole:" + joined(whole.trace) + "\nchunked:" + joined(chunked.trace));
    }
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::check(data, size);
    return 0;
}
