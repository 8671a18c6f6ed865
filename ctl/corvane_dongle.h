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
    // makes the others. `timeout` bounds each wait for an answer.
    CorvaneDongle(std::unique_ptr<ChannelClient> first, Connect connect, std::chrono::milliseconds timeout);

    Outcome open() override;
    const DongleStatus& status() const override { return status_; }
    Outcome send(const DongleCommand& command) override;
    void watch(const std::function<void(const std::string& field)>& onChange,
               const std::atomic<bool>& stop) override;
    Outcome followLog(const std::function<void(const std::string& line)>& onLine,
                      const std::atomic<bool>& stop) override;

private:
    // Sends `request` on a connection of its own; none when Corvane cannot be reached.
    std::unique_ptr<ChannelClient> request(const ChannelRequest& request);
    // Reads answers until `stop`, each to `onAnswer`; false when Corvane ended the connection.
    bool follow(ChannelClient& client, const std::atomic<bool>& stop,
                const std::function<void(const ChannelAnswer&)>& onAnswer);

    std::unique_ptr<ChannelClient> first_;
    Connect connect_;
    std::chrono::milliseconds timeout_;
    DongleStatus status_;
};

// The RemoteCommand that carries `command`.
RemoteCommand remoteCommand(const DongleCommand& command);

}  // namespace corvane::ctl
