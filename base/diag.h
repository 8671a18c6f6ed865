#pragma once
// Diagnostic lines on standard output.
//
// Every line is written whole under one lock and flushed at once, so that
// lines from two threads never interleave and a reader of a pipe sees them
// live. Tests may install a sink of their own to record the lines.
#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

namespace corvane::diag {

// Writes `text` followed by a line end.
void line(std::string_view text);

// Receives each line (without its line end). Called under the diag lock, so
// a sink never sees two lines at once; it must not call line() itself.
using Sink = std::function<void(std::string_view)>;

// Writes `text` and a line end to standard output and flushes it: what line()
// does without a sink, for a sink that passes lines on to standard output too.
void writeToStandardOutput(std::string_view text);

// Replaces the destination of every line; an empty sink restores standard
// output. Returns the previous sink.
Sink setSink(Sink sink);

// Records every line while it lives, and passes nothing on to standard output.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    std::size_t count(std::string_view line) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    Sink previous_;
};

}  // namespace corvane::diag
