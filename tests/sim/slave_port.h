#pragma once
// The host's end of the simulator's terminal, with plain POSIX calls.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim::test {

using namespace std::chrono_literals;

// Generous: the tests wait for conditions, never for a fixed time.
constexpr std::chrono::milliseconds kDeadline = 20s;

class SlavePort {
public:
    explicit SlavePort(const std::string& path);
    ~SlavePort();
    SlavePort(const SlavePort&) = delete;
    SlavePort& operator=(const SlavePort&) = delete;

    void write(const std::string& bytes);
    void command(const std::string& line) { write(line + "\r\n"); }
    // The next line without its CR LF; nothing on a hang-up or after `deadline`.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = kDeadline);
    std::vector<std::string> readLines(std::size_t count);
    // Exactly `count` bytes, whatever they are; shorter on a hang-up or time-out.
    std::string readBytes(std::size_t count);
    // Waits until poll() reports a hang-up and a read yields no bytes (0 or EIO).
    bool waitHangUp();

private:
    bool fill(std::chrono::steady_clock::time_point end);

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace corvane::sim::test
