#pragma once
// A simulated Brisco dongle on the master side of a pseudo-terminal.
//
// The host opens slavePath() as its serial port. The simulator answers every
// command from its DongleState, records every command it receives, and can be
// told to misbehave: refuse, stay silent, answer late, send any line or bytes,
// and vanish (unplug) and come back on a new terminal (replug).
//
// Every operation is thread-safe. The simulator runs one I/O thread, which
// blocks in poll() on the master side and on a wake-up pipe. Output leaves in
// the order it was queued: replies, lines and bytes share one queue, so a
// delayed reply also holds back whatever is queued after it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/dongle_state.h"

namespace corvane::sim {

class DongleSim {
public:
    // Receives one log line at a time, "sim: " included, without a line end.
    // Called on the I/O thread and on callers' threads, never two at once; it
    // must not call back into the simulator.
    using LogSink = std::function<void(const std::string&)>;
    // Told the slave path after start() and after every replug(), and an
    // empty path after every unplug(); outside every simulator lock, before
    // the call returns. It must not call unplug() or replug().
    using PlugListener = std::function<void(const std::string& slavePath)>;

    static constexpr int kUntilCleared = -1;
    static constexpr const char* kAnyCommand = "*";

    explicit DongleSim(DongleState initial = {});
    ~DongleSim();
    DongleSim(const DongleSim&) = delete;
    DongleSim& operator=(const DongleSim&) = delete;

    // Writes the line and a line end to standard error; the default sink.
    static void logToStderr(const std::string& line);
    void setLogSink(LogSink sink);  // an empty sink logs nothing
    void setPlugListener(PlugListener listener);

    // Opens the pseudo-terminal and starts the I/O thread. Raises
    // std::runtime_error when no terminal can be opened.
    void start();
    // Ends the I/O thread and closes the terminal. Also done by the destructor.
    void stop();
    std::string slavePath() const;  // empty while unplugged or stopped
    bool plugged() const;

    // The state the answers come from. Setters change it without telling the
    // host; send an indication for that (indicate()).
    DongleState state() const;
    void setState(const DongleState& state);
    void setVersion(const std::string& version);
    void setAddress(const std::string& address);
    void setAudioMode(int mode);
    void setSourceState(int state);
    void setLeAudioState(int state);
    void setPreferLea(int mode);
    void setBroadcastMode(int mode);
    void setBroadcastName(const std::string& name);
    void setBroadcastKey(const std::string& key);
    void setDiscoverable(int mode);
    void setFeature(int feature);
    void setCodec(int codec, int rssi = 0, int rate = 0);
    void setDevices(const std::vector<SimDevice>& devices);
    void addDevice(const SimDevice& device);
    void clearDevices();

    // Faults for commands of `header` (kAnyCommand: every command; `header`
    // followed by "=": only its commands that carry a value, the settings, not
    // the query), for the next `times` such commands or until clearFaults(). The oldest matching
    // refuse or silence rule decides; a delay rule applies on its own as well.
    // A refused or silenced command changes no state.
    void refuse(const std::string& header, int code, int times = kUntilCleared);  // answers "ER=" + code
    void silence(const std::string& header, int times = kUntilCleared);           // answers nothing
    void delay(const std::string& header, std::chrono::milliseconds pause, int times = kUntilCleared);
    void clearFaults();
    // While set, the simulator reads nothing the host writes, as a dongle
    // whose firmware has stopped: the terminal's buffer fills and the host's
    // writes are no longer taken. Cleared, it reads on from where it was.
    void setDeaf(bool deaf);

    // Output. Nothing is sent while unplugged. At an unplug, what is due is
    // written first; what still waits (a delayed reply, the later parts of a
    // split line) is lost.
    void send(const std::string& line);      // the line and CR LF
    bool indicate(const std::string& header);  // the state's line(s) for header; false if it has none
    void sendRaw(const std::string& bytes);  // exactly these bytes
    void sendCrLf();
    void sendGarbage(std::size_t count);     // random bytes, none of them CR or LF
    void sendInvalidUtf8(const std::string& header = "BN");  // header "=" bytes that are not UTF-8, CR LF
    // The line and CR LF in `parts` writes (at most one per byte), `pause` apart.
    void sendSplit(const std::string& line, int parts, std::chrono::milliseconds pause);
    // Waits until everything queued has been written; false on time-out.
    bool waitOutputDrained(std::chrono::milliseconds timeout) const;

    // Closes the master side: the host's next poll/read on the slave sees a hang-up.
    void unplug();
    // Opens a new terminal (after an unplug, or in place of the current one)
    // and returns its slave path.
    std::string replug();

    // Every command received, as received: the bytes before CR LF, in order.
    std::vector<std::string> commands() const;
    std::size_t commandCount() const;
    void clearCommands();
    // True once `line` is among the commands from position `from` on.
    bool waitForCommand(const std::string& line, std::chrono::milliseconds timeout, std::size_t from = 0) const;
    bool waitForCommandCount(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::string bytes;
        Clock::time_point due;
        std::string label;  // for the log once written
    };
    struct Rule {
        enum class Kind { Refuse, Silence, Delay } kind;
        std::string header;
        int code;
        std::chrono::milliseconds pause;
        int remaining;
    };
    enum class Request { Unplug, Replug, Stop };

    void run();
    bool serveRequests(std::unique_lock<std::mutex>& lock);
    void openTerminal();   // mutex held
    void closeTerminal();  // mutex held
    void readInput();      // mutex held
    void writeDue();       // mutex held
    void handleCommand(const std::string& line);  // mutex held
    // mutex held; uses up one turn of the oldest rule for `line` (its header `header`)
    std::optional<Rule> takeRule(const std::string& header, const std::string& line, bool delayRule);
    void queue(std::string bytes, Clock::time_point due, std::string label);  // mutex held
    void queueLine(const std::string& line, std::chrono::milliseconds pause = {});  // mutex held
    void request(Request what);
    void wake();
    void log(const std::string& text);
    void notifyPlug(const std::string& path);
    template <typename Change> void change(Change&& apply);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DongleState state_;
    const DongleState factory_;
    std::vector<Rule> rules_;
    bool deaf_ = false;
    std::deque<Chunk> output_;
    std::size_t headWritten_ = 0;
    std::string input_;
    std::vector<std::string> commands_;
    std::string slavePath_;
    int master_ = -1;
    // No descriptor of the slave is open (the host has the port closed): the
    // master then reports a hang-up on every poll, so it is looked at again
    // only every few milliseconds. The simulator holds no slave of its own: a
    // program that has the port open is one the host would take for its holder.
    bool hostAway_ = true;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    bool running_ = false;
    std::deque<Request> requests_;
    std::uint64_t requestsMade_ = 0;
    std::uint64_t requestsDone_ = 0;
    std::mt19937 garbage_{0x5eed};

    std::mutex logMutex_;
    LogSink log_ = logToStderr;
    std::mutex listenerMutex_;
    PlugListener listener_;
};

}  // namespace corvane::sim
