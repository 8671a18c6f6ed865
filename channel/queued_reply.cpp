/*
 * Holds answer lines under one mutex between the handlers' threads and the serving thread, which
 * is woken for each change, collects the lines and reports what it wrote; bytes count against the
 * limit until written, not just until collected.
 */
#include "channel/queued_reply.h"

#include <algorithm>

namespace corvane {

bool QueuedReply::send(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_ || finished_) return false;
        if (queued_ + line.size() + 1 > MAX_QUEUED) {
            gone_ = true;  // a client that does not read is let go, never waited for
        } else {
            pending_ += line;
            pending_ += '\n';
            queued_ += line.size() + 1;
        }
    }
    wake_();
    return !gone();
}

void QueuedReply::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_();
}

bool QueuedReply::gone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

void QueuedReply::collect(std::string& out, bool& finished) {
    std::lock_guard<std::mutex> lock(mutex_);
    out += pending_;
    pending_.clear();
    finished = finished_;
}

void QueuedReply::written(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The Windows server writes a refusal line without queuing it here, so more bytes can be
    // reported than were counted; the minimum keeps the unsigned count from wrapping below zero.
    queued_ -= std::min(queued_, bytes);
}

void QueuedReply::markGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
}

}  // namespace corvane
