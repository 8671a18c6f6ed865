#pragma once
// The answers on their way to one client of the channel: its handler queues
// them on any thread, and the thread that serves the connection writes them
// out. A client that reads nothing is let go once MAX_QUEUED bytes wait for it.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "channel/single_instance.h"

namespace corvane {

// Bytes queued for one client and not yet written to it, at most.
constexpr std::size_t MAX_QUEUED = 256 * 1024;

class QueuedReply : public ChannelReply {
public:
    // `wake` tells the serving thread that there is something to do; called
    // on the thread that queued, possibly after the serving thread has ended.
    explicit QueuedReply(std::function<void()> wake) : wake_(std::move(wake)) {}

    bool send(const std::string& line) override;
    void finish() override;
    bool gone() const override;

    // Serving thread: moves what was queued to `out`; tells whether all is queued.
    void collect(std::string& out, bool& finished);
    // Serving thread: `bytes` of what was collected have been written.
    void written(std::size_t bytes);
    // Serving thread: the client is done with (gone, let go, or its connection ended).
    void markGone();

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::string pending_;
    std::size_t queued_ = 0;  // bytes queued and not yet written
    bool finished_ = false;
    bool gone_ = false;
};

}  // namespace corvane
