/*
 * Cuts the channel's byte stream at '\n': settleLine() reduces a caller's buffer to its first
 * line, while AnswerReader::next() takes one answer per call off its own. Both also measure bytes
 * that have no line end yet.
 */
#include "channel/channel_lines.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane {

PendingLine settleLine(std::string& buffer, std::size_t limit) {
    // With a limit of 4, "abcd\n" is Complete, "abcd" Incomplete and "abcde" TooLong at once.
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos) return buffer.size() > limit ? PendingLine::TooLong : PendingLine::Incomplete;
    if (end > limit) return PendingLine::TooLong;
    buffer.resize(end);
    return PendingLine::Complete;
}

LineKind lineKind(std::string_view start) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < start.size();) {
        if (start[i] == '{') return LineKind::Request;
        if (start[i] == ' ' || start[i] == '\t') {
            ++i;
        } else if (start.substr(i, BOM.size()) == BOM.substr(0, std::min(BOM.size(), start.size() - i))) {
            // May step past the end: a lone "\xEF" moves i to 3, and the loop ends as Unsettled.
            i += BOM.size();  // a byte-order mark, or the start of one
        } else {
            return LineKind::Other;
        }
    }
    return LineKind::Unsettled;
}

std::string refusalLine(const std::string& why, int exitCode) {
    ChannelAnswer answer;
    answer.exitCode = exitCode;
    answer.error = why;
    return channelAnswerLine(answer);
}

AnswerReader::Next AnswerReader::next(ChannelAnswer& answer) {
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) return buffer_.size() > MAX_ANSWER_BYTES ? Next::Broken : Next::More;
    // Parse before the erase, since the view reads buffer_ itself.
    auto parsed = parseChannelAnswer(std::string_view(buffer_).substr(0, end));
    buffer_.erase(0, end + 1);
    if (!parsed) return Next::Broken;
    answer = std::move(*parsed);
    return Next::Answer;
}

}  // namespace corvane
