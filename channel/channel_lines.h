#pragma once
// The line framing both ends of the per-user channel share, whatever carries
// the bytes (a local socket, a named pipe): a request line taken whole or
// refused, the answer line of a refusal, and answers split off the bytes a
// client has read so far.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "channel/channel_request.h"

namespace corvane {

// What the bytes received so far on a connection come to.
enum class PendingLine {
    Incomplete,  // no line end yet, and no more than `limit` bytes
    Complete,    // a whole line: the buffer now holds it, without its line end
    TooLong,     // more than `limit` bytes before the line end
};
// Looks at `buffer` for a line of at most `limit` bytes; cuts `buffer` to it
// once it is whole (whatever follows the line end is dropped).
PendingLine settleLine(std::string& buffer, std::size_t limit);

// What the bytes a connection began with are: a channel request's ('{', also
// after a byte-order mark or blanks, which its reader refuses with a reason),
// something else (a later start's hand-over, or junk), or not told yet (none
// but a byte-order mark and blanks so far).
enum class LineKind { Unsettled, Request, Other };
LineKind lineKind(std::string_view start);

// The sentence of a request whose input ended before its line end.
inline constexpr const char* REQUEST_UNENDED = "the request does not end with a line end";

// The answer line (line end included) to a request that is refused: exit
// code `exitCode` (CHANNEL_BAD_REQUEST: the request itself is wrong) and `why`.
std::string refusalLine(const std::string& why, int exitCode = CHANNEL_BAD_REQUEST);
// Why a request is refused while Corvane answers as many clients as it takes at once: not the request's fault.
constexpr const char* CHANNEL_BUSY = "Corvane is answering too many requests at once; retry";

// The answers in the bytes a client reads, split off one by one.
class AnswerReader {
public:
    // An answer line is at most this long (a status with a long device list is a few kilobytes).
    static constexpr std::size_t MAX_ANSWER_BYTES = 1024 * 1024;
    enum class Next { Answer, More, Broken };

    void append(const char* bytes, std::size_t size) { buffer_.append(bytes, size); }
    // The next whole answer into `answer`; More when none is whole yet; Broken
    // when a line is no answer, or is longer than any answer.
    Next next(ChannelAnswer& answer);

private:
    std::string buffer_;
};

}  // namespace corvane
