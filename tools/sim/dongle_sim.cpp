/*
 * Plays a serial dongle on the master side of a pseudo-terminal, so that a host program can open
 * the slave side as its port. One I/O thread runs a poll loop: it serves plug requests, cuts the
 * host's bytes into commands, answers them from the state or a fault rule, and writes queued
 * output when it falls due. Callers on other threads change the shared state, rules and queue
 * under mutex_ and wake the loop through a pipe; changed_ tells them when something they wait for
 * has happened. start() must come before unplug() or replug(), and stop() ends the thread before
 * it closes the descriptors.
 */
#include "tools/sim/dongle_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/sim/dongle_answers.h"
#include "tools/sim/sim_text.h"

namespace corvane::sim {
namespace {

constexpr int kHostLookMs = 5;  // how often a master whose slave nobody holds is looked at again
constexpr std::size_t kMaxLineBytes = 1024;  // a longer run without CR LF is taken as one (bad) command
const std::string kLineEnd = "\r\n";

// Reads errno, so it has to run before any other call that may overwrite it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Resetting to -1 makes a second call harmless and lets master_ >= 0 serve as the test for
// "plugged".
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the log shows of a received command: the broadcast key never appears.
std::string shownCommand(const std::string& line) {
    // "BC:BE=" is 6 bytes, so a line of 10 bytes is shown as 4 hidden ones. The bare "BC:BE" has 5
    // and is shown as it is; the length test also keeps size() - 6 from wrapping below zero.
    if (commandHeader(line) == "BE" && line.size() > 5) {
        return "BC:BE=<key hidden, " + std::to_string(line.size() - 6) + " bytes>";
    }
    return escapeBytes(line);
}

}  // namespace

// state_ is declared before factory_ and so is initialised first: it copies `initial` before
// factory_ moves from it. Swapping the two members would leave state_ with a moved-from value.
DongleSim::DongleSim(DongleState initial) : state_(initial), factory_(std::move(initial)) {}

DongleSim::~DongleSim() { stop(); }

void DongleSim::logToStderr(const std::string& line) {
    std::string whole = line + "\n";
    // Text and line end go out in a single write, so that output of other threads does not land
    // between them.
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

void DongleSim::setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> guard(logMutex_);
    log_ = std::move(sink);
}

void DongleSim::setPlugListener(PlugListener listener) {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    listener_ = std::move(listener);
}

// Often called with mutex_ held, so the lock order is mutex_, then logMutex_. A sink that called
// back into the simulator could wait for a lock its own thread holds.
void DongleSim::log(const std::string& text) {
    std::lock_guard<std::mutex> guard(logMutex_);
    if (log_) log_("sim: " + text);
}

// Callers must have released mutex_, so that the listener may ask for slavePath() or state(). It
// runs under listenerMutex_, so it cannot replace itself through setPlugListener().
void DongleSim::notifyPlug(const std::string& path) {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    if (listener_) listener_(path);
}

void DongleSim::start() {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A second start() does nothing and does not tell the listener again.
        if (running_) return;
        int pipeFds[2];
        // Both pipe ends are non-blocking: the I/O thread drains the pipe until it is empty, and
        // wake() must not hang on a full one while it holds mutex_.
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error(systemError("sim: pipe"));
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        try {
            openTerminal();
        } catch (...) {
            // running_ is still false here, so with the pipe closed again a later start() can try
            // afresh.
            closeFd(wakeRead_);
            closeFd(wakeWrite_);
            throw;
        }
        path = slavePath_;
        running_ = true;
        // run() begins by locking mutex_, so the new thread waits until start() has finished its
        // block.
        thread_ = std::thread([this] { run(); });
    }
    log("plugged in at " + path);
    notifyPlug(path);
}

// Requests queued earlier are served before the Stop. Output still queued is dropped, even if due,
// and the plug listener is not told. As it joins the I/O thread, it cannot be called from that
// thread, for example from a listener during a replug.
void DongleSim::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) return;
        requests_.push_back(Request::Stop);
        wake();
    }
    // Joined without mutex_, which run() needs in order to see the Stop request.
    thread_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    closeTerminal();
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    requests_.clear();
    // Requests queued behind the Stop are never served; counting them as done releases the callers
    // still waiting in request().
    requestsDone_ = requestsMade_;
    changed_.notify_all();
}

void DongleSim::openTerminal() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error(systemError("sim: openpty"));
    }
    // Raw bytes both ways, as on a USB serial port: no echo, no line editing,
    // no CR LF translation. The settings stay while the simulator holds the
    // master; the slave is closed again once they are made.
    termios settings{};
    char name[256] = {};
    bool ok = ::tcgetattr(slave, &settings) == 0;
    if (ok) {
        ::cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ::cfsetspeed(&settings, B921600);
        ok = ::tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    // Each step runs only if those before it succeeded, so errno still belongs to the first
    // failure when the message is made.
    ok = ok && ::ptsname_r(master, name, sizeof name) == 0;
    // readInput() reads until there is nothing left, which would block for good on a blocking
    // master.
    ok = ok && ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
    ok = ok && ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    if (!ok) {
        // The message is made before the two close() calls, which may change errno.
        std::string error = systemError("sim: setting up the terminal");
        ::close(master);
        ::close(slave);
        throw std::runtime_error(error);
    }
    ::close(slave);
    master_ = master;
    hostAway_ = true;
    slavePath_ = name;
}

// Does nothing when already unplugged. The half-received command is dropped too, so it cannot run
// into the first bytes from the next terminal. Waiters are notified because the output queue is
// now empty.
void DongleSim::closeTerminal() {
    if (master_ < 0) return;
    if (!output_.empty()) log("unplug dropped " + std::to_string(output_.size()) + " queued writes");
    closeFd(master_);
    slavePath_.clear();
    output_.clear();
    headWritten_ = 0;
    input_.clear();
    changed_.notify_all();
}

void DongleSim::wake() {
    if (wakeWrite_ < 0) return;
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);  // a full pipe is awake already
}

// Each pass decides under mutex_ what to wait for, polls without the lock so that callers can get
// in, then locks again to read and write. Changes made during the poll are picked up on the next
// pass, which wake() brings on at once.
void DongleSim::run() {
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {};
        int count = 1;
        int timeout = -1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!serveRequests(lock)) return;
            fds[0] = {wakeRead_, POLLIN, 0};
            if (master_ >= 0 && hostAway_) {
                // Looked at again after a short while: the host may have opened the port meanwhile.
                hostAway_ = false;
                // With count left at 1, this pass watches only the wake-up pipe, for 5 ms at most.
                // The next pass polls the master; if it still reports a hang-up, hostAway_ is set
                // again and the two passes alternate.
                timeout = kHostLookMs;
            } else if (master_ >= 0) {
                // Even with no events asked for, poll() reports a hang-up, so a deaf simulator
                // still notices that the host has gone.
                short events = deaf_ ? 0 : POLLIN;
                if (!output_.empty()) {
                    // Only the front needs a look, since queue() keeps due times in rising order.
                    // POLLOUT is asked for only once it is due; a terminal with room would
                    // otherwise end every poll at once.
                    auto wait = output_.front().due - Clock::now();
                    if (wait <= Clock::duration::zero()) {
                        events |= POLLOUT;
                    } else {
                        // Rounded up, so that poll() does not return just before the time: 2.3 ms
                        // left gives a timeout of 3. A wait above a minute is cut to 60 s and
                        // worked out anew on the next pass.
                        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
                        timeout = static_cast<int>(std::clamp<long long>(ms, 1, 60'000));
                    }
                }
                fds[1] = {master_, events, 0};
                count = 2;
            }
        }
        int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) log(systemError("poll"));
        if (fds[0].revents & POLLIN) {
            // Several wake-ups may be taken as one. Nothing is lost, because the change behind
            // each byte was made before the byte was written and the next pass looks at everything
            // again.
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // Only this thread closes the master, so fds[1] is still the open terminal.
        if (count == 2 && !deaf_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readInput();
        if (count == 2 && deaf_ && (fds[1].revents & POLLHUP)) hostAway_ = true;  // no input read, but no spinning
        // Checked again because readInput() closes the terminal on a read error.
        if (master_ >= 0) writeDue();
    }
}

// Returns false on Stop, true once the queue is empty. Called and left with the lock held, but
// releases it around the listener, so requests may be added meanwhile; the loop picks them up. A
// replug in place of an open terminal reports just the new path, and one that fails reports an
// empty path.
bool DongleSim::serveRequests(std::unique_lock<std::mutex>& lock) {
    while (!requests_.empty()) {
        Request what = requests_.front();
        requests_.pop_front();
        if (what == Request::Stop) return false;
        std::string path;
        if (master_ >= 0) {
            writeDue();  // what is due goes out first; delayed replies and later parts are lost
            closeTerminal();
            log("unplugged");
        }
        if (what == Request::Replug) {
            try {
                openTerminal();
                path = slavePath_;
                log("plugged in at " + path);
            } catch (const std::exception& error) {
                log(std::string("replug failed: ") + error.what());
            }
        }
        lock.unlock();
        notifyPlug(path);
        lock.lock();
        // Counted only after the listener has returned, so unplug() and replug() come back once it
        // has been told.
        ++requestsDone_;
        changed_.notify_all();
    }
    return true;
}

// Takes in all that is waiting, then handles each complete command. Bytes that came before a
// hang-up are still handled, as that case only leaves the first loop. An unfinished rest, even a
// CR whose LF has not come, stays in input_ for the next call.
void DongleSim::readInput() {
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            input_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (got == 0 || errno == EIO) {
            // No slave is open: the host has closed the port (or not opened it yet).
            hostAway_ = true;
            break;
        }
        log(systemError("terminal read"));
        closeTerminal();
        log("unplugged");
        return;
    }
    for (;;) {
        auto end = input_.find(kLineEnd);
        if (end == std::string::npos) {
            // For example, 2500 bytes without CR LF become two commands of 1024, and 452 bytes
            // stay waiting. The limit does not cut a line whose CR LF has already arrived.
            if (input_.size() < kMaxLineBytes) break;
            end = kMaxLineBytes;
            std::string line = input_.substr(0, end);
            input_.erase(0, end);
            handleCommand(line);
            continue;
        }
        std::string line = input_.substr(0, end);
        input_.erase(0, end + kLineEnd.size());
        handleCommand(line);
    }
}

void DongleSim::handleCommand(const std::string& line) {
    // Recorded before the rules are asked, so refused and silenced commands count as well. mutex_
    // stays held until the reply is queued, so a caller woken by waitForCommand() can go straight
    // on to waitOutputDrained().
    commands_.push_back(line);
    changed_.notify_all();
    log("<- " + shownCommand(line));
    std::string header = commandHeader(line);
    std::vector<std::string> reply;
    if (auto rule = takeRule(header, line, false)) {
        if (rule->kind == Rule::Kind::Silence) {
            log("staying silent on " + shownCommand(line));
            // Leaves before the delay rules are asked, so a silenced command uses up none of their
            // turns. A refused one does, and its error line is delayed.
            return;
        }
        reply = {errorLine(rule->code)};
        log("refusing " + shownCommand(line) + " with " + reply.front());
    } else {
        reply = answerCommand(state_, factory_, line);
    }
    std::chrono::milliseconds pause{0};
    if (auto rule = takeRule(header, line, true)) {
        pause = rule->pause;
        log("delaying the reply to " + shownCommand(line) + " by " + std::to_string(pause.count()) + " ms");
    }
    for (const auto& replyLine : reply) queueLine(replyLine, pause);
}

std::optional<DongleSim::Rule> DongleSim::takeRule(const std::string& header, const std::string& line,
                                                   bool delayRule) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if ((it->kind == Rule::Kind::Delay) != delayRule) continue;
        const bool settingsOnly = !it->header.empty() && it->header.back() == '=';
        // A rule for "BN=" matches lines that begin with "BC:BN=", so "BC:BN=abc" but not the
        // query "BC:BN". Without the "=", the header alone is compared and both match.
        if (settingsOnly ? line.rfind("BC:" + it->header, 0) != 0
                         : it->header != kAnyCommand && it->header != header) {
            continue;
        }
        // Copied first, because erase() destroys the rule. A count of 2 goes to 1, then to 0 and
        // is erased; a negative count is never lowered and lasts until clearFaults().
        Rule taken = *it;
        if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
        return taken;
    }
    return std::nullopt;
}

void DongleSim::queue(std::string bytes, Clock::time_point due, std::string label) {
    if (master_ < 0) {
        log("unplugged, not sent: " + label);
        return;
    }
    // Nothing overtakes what is already queued: after a reply due in 500 ms, a line queued for now
    // also gets 500 ms.
    if (!output_.empty()) due = std::max(due, output_.back().due);
    output_.push_back({std::move(bytes), due, std::move(label)});
    // The I/O thread may be in a poll() whose timeout was set before this chunk existed.
    wake();
}

void DongleSim::queueLine(const std::string& line, std::chrono::milliseconds pause) {
    queue(line + kLineEnd, Clock::now() + pause, "-> " + escapeBytes(line));
}

// Writes from the front until the queue is empty, its head is not yet due or the terminal is full.
// A chunk is logged when its last byte is out, so the log follows the order of writing.
void DongleSim::writeDue() {
    while (!output_.empty() && output_.front().due <= Clock::now()) {
        Chunk& head = output_.front();
        ssize_t written = ::write(master_, head.bytes.data() + headWritten_, head.bytes.size() - headWritten_);
        if (written < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                log(systemError("terminal write") + ", dropped: " + head.label);
                // The failed chunk is given up so that those behind it still get their turn.
                output_.pop_front();
                headWritten_ = 0;
                continue;
            }
            return;  // the host's input buffer is full; poll() says when it has room
        }
        headWritten_ += static_cast<std::size_t>(written);
        // A short write, say 4 of 10 bytes, leaves the chunk at the front, and the next call goes
        // on from byte 4.
        if (headWritten_ < head.bytes.size()) return;
        log(head.label);
        output_.pop_front();
        headWritten_ = 0;
    }
    if (output_.empty()) changed_.notify_all();
}

// Hands the work to the I/O thread, the one that may close the master while the loop runs, and
// waits for it. Requests are served in order, so ticket 5 is done once requestsDone_ reaches 5.
// Called on the I/O thread itself, it would wait for ever.
void DongleSim::request(Request what) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) throw std::logic_error("sim: not started");
    requests_.push_back(what);
    std::uint64_t ticket = ++requestsMade_;
    wake();
    changed_.wait(lock, [&] { return requestsDone_ >= ticket; });
}

void DongleSim::unplug() { request(Request::Unplug); }

std::string DongleSim::replug() {
    request(Request::Replug);
    // Empty if no new terminal could be opened; the reason is then in the log.
    return slavePath();
}

std::string DongleSim::slavePath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return slavePath_;
}

bool DongleSim::plugged() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return master_ >= 0;
}

DongleState DongleSim::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

// `apply` runs under mutex_, so each command is answered from the state wholly before or wholly
// after the change. It must not call public methods, which lock mutex_ again.
template <typename Change> void DongleSim::change(Change&& apply) {
    std::lock_guard<std::mutex> guard(mutex_);
    apply(state_);
}

// Replaces the current state only; factory_, which FD goes back to, stays as given to the
// constructor.
void DongleSim::setState(const DongleState& state) {
    change([&](DongleState& s) { s = state; });
}
void DongleSim::setVersion(const std::string& version) {
    change([&](DongleState& s) { s.version = version; });
}
void DongleSim::setAddress(const std::string& address) {
    change([&](DongleState& s) { s.address = address; });
}
void DongleSim::setAudioMode(int mode) {
    change([&](DongleState& s) { s.audioMode = mode; });
}
void DongleSim::setSourceState(int state) {
    change([&](DongleState& s) { s.sourceState = state; });
}
void DongleSim::setLeAudioState(int state) {
    change([&](DongleState& s) { s.leAudioState = state; });
}
void DongleSim::setPreferLea(int mode) {
    change([&](DongleState& s) { s.preferLea = mode; });
}
void DongleSim::setBroadcastMode(int mode) {
    change([&](DongleState& s) { s.broadcastMode = mode; });
}
void DongleSim::setBroadcastName(const std::string& name) {
    change([&](DongleState& s) { s.broadcastName = name; });
}
void DongleSim::setBroadcastKey(const std::string& key) {
    change([&](DongleState& s) { s.broadcastKey = key; });
}
void DongleSim::setDiscoverable(int mode) {
    change([&](DongleState& s) { s.discoverable = mode; });
}
void DongleSim::setFeature(int feature) {
    change([&](DongleState& s) { s.feature = feature; });
}
void DongleSim::setCodec(int codec, int rssi, int rate) {
    // Set in one change, so that no reply mixes old and new values.
    change([&](DongleState& s) {
        s.codec = codec;
        s.rssi = rssi;
        s.rate = rate;
    });
}
void DongleSim::setDevices(const std::vector<SimDevice>& devices) {
    change([&](DongleState& s) { s.devices = devices; });
}
void DongleSim::addDevice(const SimDevice& device) {
    change([&](DongleState& s) { s.devices.push_back(device); });
}
void DongleSim::clearDevices() {
    change([&](DongleState& s) { s.devices.clear(); });
}

void DongleSim::refuse(const std::string& header, int code, int times) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Zero times adds no rule: takeRule() counts down only from above zero, so a stored 0 would
    // last until clearFaults().
    if (times != 0) rules_.push_back({Rule::Kind::Refuse, header, code, {}, times});
}

void DongleSim::silence(const std::string& header, int times) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (times != 0) rules_.push_back({Rule::Kind::Silence, header, 0, {}, times});
}

void DongleSim::delay(const std::string& header, std::chrono::milliseconds pause, int times) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (times != 0) rules_.push_back({Rule::Kind::Delay, header, 0, pause, times});
}

void DongleSim::clearFaults() {
    std::lock_guard<std::mutex> guard(mutex_);
    rules_.clear();
}

// Replies and other output still leave while deaf; just the reading stops.
void DongleSim::setDeaf(bool deaf) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        deaf_ = deaf;
    }
    log(deaf ? "deaf: reading nothing" : "reading again");
    // Makes the loop poll again with the new events; the poll under way still uses the old ones.
    wake();
}

void DongleSim::send(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    queueLine(line);
}

bool DongleSim::indicate(const std::string& header) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto lines = stateLines(state_, header);
    if (!lines) return false;
    // All lines are queued under one lock, so no other output gets in between them. The result is
    // true even if queue() drops them because the simulator is unplugged.
    for (const auto& line : *lines) queueLine(line);
    return true;
}

void DongleSim::sendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue(bytes, Clock::now(), "-> raw " + escapeBytes(bytes));
}

// Takes no lock itself, because sendRaw() does.
void DongleSim::sendCrLf() { sendRaw(kLineEnd); }

void DongleSim::sendGarbage(std::size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string bytes;
    std::uniform_int_distribution<int> byte(0, 255);
    while (bytes.size() < count) {
        // The generator has a fixed seed, so a simulator gives the same bytes in each run. No line
        // end is added: the host sees the next line joined on to the garbage.
        char c = static_cast<char>(byte(garbage_));
        if (c != '\r' && c != '\n') bytes.push_back(c);
    }
    queue(bytes, Clock::now(), "-> garbage " + escapeBytes(bytes));
}

void DongleSim::sendInvalidUtf8(const std::string& header) {
    // A lead byte without its continuation, a lone continuation byte and 0xFF.
    std::lock_guard<std::mutex> guard(mutex_);
    // The "(" also ends the hex escape, as it is not a hex digit.
    queueLine(header + "=ab\xC3(\x80\xFF");
}

void DongleSim::sendSplit(const std::string& line, int parts, std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string bytes = line + kLineEnd;
    // Between one part and one per byte, so no part is empty: for a line of 2 bytes, 4 with CR LF,
    // 0 parts become 1 and 10 become 4.
    std::size_t count = static_cast<std::size_t>(std::clamp<long long>(parts, 1, static_cast<long long>(bytes.size())));
    auto due = Clock::now();
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Spreads the remainder without losing bytes: 4 bytes in 3 parts end at 1, 2 and 4, and
        // the last part always ends at the full size.
        std::size_t end = bytes.size() * (i + 1) / count;
        std::string label = "-> part " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
                            escapeBytes(bytes.substr(start, end - start));
        // Times count from one common start, so a pause of 20 ms puts three parts at 0, 20 and 40
        // ms.
        queue(bytes.substr(start, end - start), due + pause * static_cast<int>(i), std::move(label));
        start = end;
    }
}

// Looks only at whether the queue is empty, which an unplug also brings about by dropping it.
// Written means handed to the terminal, not read by the host.
bool DongleSim::waitOutputDrained(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return output_.empty(); });
}

std::vector<std::string> DongleSim::commands() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

std::size_t DongleSim::commandCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_.size();
}

// Positions start again at 0, so a `from` taken earlier no longer fits.
void DongleSim::clearCommands() {
    std::lock_guard<std::mutex> guard(mutex_);
    commands_.clear();
}

bool DongleSim::waitForCommand(const std::string& line, std::chrono::milliseconds timeout, std::size_t from) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Keeps the search from starting past the end of the list. Taking commandCount() before an
        // action and passing it as `from` leaves out equal commands received earlier.
        if (from >= commands_.size()) return false;
        return std::find(commands_.begin() + static_cast<long>(from), commands_.end(), line) != commands_.end();
    });
}

// Counts from the last clearCommands(), not from the time of the call.
bool DongleSim::waitForCommandCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

}  // namespace corvane::sim
