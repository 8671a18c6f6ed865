#pragma once
// Line reading on a POSIX file descriptor of a serial device: waits with
// poll() for the remaining read time-out, takes what has arrived, and hands
// out one CR LF-terminated line at a time. Bytes read past a line end are
// kept for the next call.
//
// A descriptor that poll() reports readable (or hung up) but that yields no
// bytes, or fails with EIO, belongs to a device that has gone away: that is
// raised as a SerialError instead of being mistaken for a time-out.
#include <chrono>
#include <cstddef>

#include "protocol/wren_message.h"

namespace corvane {

class FdLineReader {
public:
    // Bytes already taken from the descriptor and not yet handed out.
    std::size_t buffered() const { return pending_.size(); }

    // Reads until CR LF has been read or `timeout` has passed. Returns the line
    // with its CR LF, or on time-out whatever was read so far (maybe nothing).
    Bytes readLine(int fd, std::chrono::milliseconds timeout);

    void clear() { pending_.clear(); }

private:
    Bytes takeLine(std::size_t end);

    Bytes pending_;
};

}  // namespace corvane
