/*
 * Sends each line to the installed sink, or to standard output when there is none. One mutex
 * guards both the sink and its calls, so a sink is never replaced while it runs. Recorder builds
 * on setSink, collecting lines in a state it shares with its sink.
 */
#include "base/diag.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace corvane::diag {
namespace {

std::mutex& lock() {
    // Never destroyed: a detached thread may still write while the process ends.
    static auto* m = new std::mutex;
    return *m;
}

Sink& sink() {
    static auto* s = new Sink;
    return *s;
}

}  // namespace

void line(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock());
    if (sink()) {
        sink()(text);
        return;
    }
    writeToStandardOutput(text);
}

void writeToStandardOutput(std::string_view text) {
    // Buffered together and written at the flush; nothing allocated for a line.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Sink setSink(Sink s) {
    std::lock_guard<std::mutex> guard(lock());
    // The old sink is moved out before the slot is overwritten, so the caller can reinstall it
    // later.
    Sink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

struct Recorder::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

Recorder::Recorder() : state_(std::make_shared<State>()) {
    // The sink holds its own reference to the state and does not depend on the Recorder's address.
    auto state = state_;
    previous_ = setSink([state](std::string_view text) {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->lines.emplace_back(text);
    });
}

// Nested recorders must end in reverse order, or an outdated sink is put back.
Recorder::~Recorder() { setSink(std::move(previous_)); }

std::vector<std::string> Recorder::lines() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->lines;
}

bool Recorder::contains(std::string_view l) const { return count(l) > 0; }

std::size_t Recorder::count(std::string_view l) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Only whole lines that match exactly are counted.
    return static_cast<std::size_t>(std::count(state_->lines.begin(), state_->lines.end(), l));
}

void Recorder::clear() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->lines.clear();
}

}  // namespace corvane::diag
