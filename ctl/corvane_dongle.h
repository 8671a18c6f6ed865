#pragma once
// The dongle through the running Corvane, which holds it: every step is one
// request over the per-user channel (a connection each), answered by
// Corvane's window, which shows whatever a command changes.
#include <chrono>
#include <functional>
#include <memory>

#include "channel/channel_client.h"
#include "ctl/dongle_service.h"

namespace corvane::ctl {

class CorvaneDongle : public DongleService {
public:
    using Connect = std::function<std::unique_ptr<ChannelClient>()>;
    // `first`: a connection made already, used for the first request; `connect`
    // makes the others. `timeout` bounds each wait for an answer; `interrupt`,
    // when given, ends it at once (the user's interrupt).
    CorvaneDongle(std::unique_ptr<ChannelClient> first, Connect connect, std::chrono::milliseconds timeout,
                  StopSignal* interrupt = nullptr);

    Outcome open() override;
    const DongleStatus& status() const override { return status_; }
    bool followsCorvane() const override { return true; }
    Outcome send(const DongleCommand& command) override;
    bool watch(const std::function<void(const std::string& field)>& onChange, StopSignal& until) override;
    Outcome followLog(const std::function<void(const std::string& line)>& onLine, StopSignal& until) override;

private:
    // Sends `request` on a connection of its own; none when Corvane cannot be reached.
    std::unique_ptr<ChannelClient> request(const ChannelRequest& request);
    // Reads answers until `until` stops, each to `onAnswer`; false when Corvane ended the connection.
    static bool follow(ChannelClient& client, StopSignal& until,
                       const std::function<void(const ChannelAnswer&)>& onAnswer);
    // The next answer on `client` before `deadline`, ended early by the user's interrupt (read as Closed).
    ChannelClient::Read next(ChannelClient& client, ChannelAnswer& answer, ChannelClient::Clock::time_point deadline);
    bool interrupted() const { return interrupt_ != nullptr && interrupt_->stopped(); }

    std::unique_ptr<ChannelClient> first_;
    Connect connect_;
    std::chrono::milliseconds timeout_;
    StopSignal* interrupt_;
    DongleStatus status_;
};

// The RemoteCommand that carries `command`.
RemoteCommand remoteCommand(const DongleCommand& command);

}  // namespace corvane::ctl
