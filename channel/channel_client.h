#pragma once
// corvanectl's end of the per-user channel: a connection to the running
// Corvane of this user, which carries one request and its answers.
#include <chrono>
#include <filesystem>
#include <memory>

#include "channel/channel_request.h"

namespace corvane {

class ChannelClient {
public:
    using Clock = std::chrono::steady_clock;
    enum class Read { Answer, TimedOut, Closed };

    virtual ~ChannelClient() = default;
    // Sends `request`; false when it could not be sent whole before `deadline`.
    virtual bool send(const ChannelRequest& request, Clock::time_point deadline) = 0;
    // Waits for the next answer until `deadline`. Closed when the running
    // Corvane has ended the connection, or sent what is not an answer.
    virtual Read next(ChannelAnswer& answer, Clock::time_point deadline) = 0;
    // Any thread: ends the connection's waits, now and from now on, as if
    // Corvane had ended it (send() fails, next() reads Closed).
    virtual void interrupt() = 0;
};

// Connects to the running Corvane of this user, whose peer is checked to be
// this user; none when no Corvane listens.
std::unique_ptr<ChannelClient> connectToCorvane();
// The same in the instance directory `dir` (POSIX; Windows: connectToCorvanePipe()).
std::unique_ptr<ChannelClient> connectToCorvaneIn(const std::filesystem::path& dir);

}  // namespace corvane
