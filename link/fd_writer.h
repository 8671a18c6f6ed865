#pragma once
// Writing to a POSIX file descriptor of a serial device within a time limit:
// the descriptor is non-blocking, and a device that stops taking bytes is
// waited for with poll() only as long as the limit allows.
#include <chrono>

#include "protocol/wren_message.h"

namespace corvane {

// Writes every byte of `data` to the non-blocking descriptor `fd`. Raises
// SerialError when the device has not taken them all within `limit` (an
// IncompleteWriteError when it took part of them), when it has hung up, and
// when a write fails.
void writeAllWithin(int fd, const Bytes& data, std::chrono::milliseconds limit);

}  // namespace corvane
