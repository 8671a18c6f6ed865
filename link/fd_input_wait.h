#pragma once
// Waiting for input on a POSIX file descriptor of a serial device, with a
// way for another thread to end the wait: poll() on the device's descriptor
// together with the read end of a pipe that wake() writes one byte to.
//
// One FdInputWait belongs to one open port. wait() runs on one thread at a
// time; wake() may come from any thread, also while wait() runs, and is kept
// until the next wait() takes it.
#include <chrono>
#include <cstddef>
#include <optional>

namespace corvane {

class FdInputWait {
public:
    enum class Outcome {
        Input,   // the device's descriptor is readable
        HungUp,  // the device hung up or reported an error (POLLHUP, POLLERR)
        Woken,   // wake() was called
        TimedOut,  // the limit passed first
    };

    // Raises SerialError when no pipe can be made.
    FdInputWait();
    ~FdInputWait();
    FdInputWait(const FdInputWait&) = delete;
    FdInputWait& operator=(const FdInputWait&) = delete;

    // Blocks until `fd` is readable, hangs up or fails, or wake() is called;
    // with a `limit`, at most that long. A wake kept from before returns at
    // once. Raises SerialError when `fd` is not an open descriptor (POLLNVAL)
    // or poll() itself fails.
    Outcome wait(int fd, std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Ends the wait under way, or the next one. Never blocks, never raises.
    void wake();

private:
    // Takes every wake kept in the pipe.
    void drain();

    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace corvane
