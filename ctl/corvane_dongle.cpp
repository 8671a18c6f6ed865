#include "ctl/corvane_dongle.h"

namespace corvane::ctl {
namespace {

using Clock = std::chrono::steady_clock;

const char* const UNREACHABLE = "Corvane is running but did not answer; retry in a moment";
const char* const ENDED = "Corvane ended before it answered";

// How often a follow looks at `stop`.
constexpr auto TICK = std::chrono::milliseconds(100);

Outcome outcomeOf(const ChannelAnswer& answer) {
    if (answer.ok()) return {};
    return {answer.exitCode, answer.error.empty() ? std::string(UNREACHABLE) : answer.error};
}

}  // namespace

RemoteCommand remoteCommand(const DongleCommand& command) {
    RemoteCommand remote;
    switch (command.kind) {
        case DongleCommand::Kind::Setting:
            remote.kind = RemoteCommand::Kind::Setting;
            remote.setting = command.setting->name;
            remote.number = command.value.number;
            remote.text = command.value.text;
            break;
        case DongleCommand::Kind::Toggle:
            remote.kind = RemoteCommand::Kind::Toggle;
            remote.index = command.index;
            break;
        case DongleCommand::Kind::Forget:
            remote.kind = RemoteCommand::Kind::Forget;
            remote.index = command.index;
            break;
        case DongleCommand::Kind::ForgetAll: remote.kind = RemoteCommand::Kind::ForgetAll; break;
        case DongleCommand::Kind::Pair: remote.kind = RemoteCommand::Kind::Pair; break;
    }
    return remote;
}

CorvaneDongle::CorvaneDongle(std::unique_ptr<ChannelClient> first, Connect connect, std::chrono::milliseconds timeout)
    : first_(std::move(first)), connect_(std::move(connect)), timeout_(timeout) {}

std::unique_ptr<ChannelClient> CorvaneDongle::request(const ChannelRequest& request) {
    std::unique_ptr<ChannelClient> client = first_ ? std::move(first_) : connect_();
    if (!client || !client->send(request, Clock::now() + timeout_)) return nullptr;
    return client;
}

Outcome CorvaneDongle::open() {
    auto client = request(ChannelRequest{ChannelRequest::Op::Status, {}});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    ChannelAnswer answer;
    switch (client->next(answer, Clock::now() + timeout_)) {
        case ChannelClient::Read::Answer: break;
        case ChannelClient::Read::TimedOut: return {EXIT_NO_ANSWER, UNREACHABLE};
        case ChannelClient::Read::Closed: return {EXIT_REFUSED, ENDED};
    }
    if (!answer.ok()) return outcomeOf(answer);
    if (answer.status) status_ = *answer.status;
    if (!status_.present) return dongleNotUsable(status_.openFailure);
    return {};
}

Outcome CorvaneDongle::send(const DongleCommand& command) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Command, remoteCommand(command)});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    ChannelAnswer answer;
    // Corvane answers once the dongle has: give it the dongle's time and a little more.
    switch (client->next(answer, Clock::now() + timeout_ + std::chrono::seconds(1))) {
        case ChannelClient::Read::Answer: return outcomeOf(answer);
        case ChannelClient::Read::TimedOut:
            return {EXIT_NO_ANSWER, "the dongle did not answer in time; plug it in again and retry"};
        case ChannelClient::Read::Closed: break;
    }
    return {EXIT_REFUSED, ENDED};
}

bool CorvaneDongle::follow(ChannelClient& client, const std::atomic<bool>& stop,
                           const std::function<void(const ChannelAnswer&)>& onAnswer) {
    ChannelAnswer answer;
    while (!stop) {
        switch (client.next(answer, Clock::now() + TICK)) {
            case ChannelClient::Read::Answer: onAnswer(answer); break;
            case ChannelClient::Read::TimedOut: break;
            case ChannelClient::Read::Closed: return false;
        }
    }
    return true;
}

void CorvaneDongle::watch(const std::function<void(const std::string& field)>& onChange,
                          const std::atomic<bool>& stop) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Watch, {}});
    if (!client) return;
    follow(*client, stop, [&](const ChannelAnswer& answer) {
        if (answer.status) status_ = *answer.status;
        if (answer.field) onChange(*answer.field);
    });
}

Outcome CorvaneDongle::followLog(const std::function<void(const std::string& line)>& onLine,
                                 const std::atomic<bool>& stop) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Log, {}});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    if (follow(*client, stop, [&](const ChannelAnswer& answer) {
            if (answer.log) onLine(*answer.log);
        })) {
        return {};
    }
    return {EXIT_REFUSED, "Corvane has ended"};
}

}  // namespace corvane::ctl
