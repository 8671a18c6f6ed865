/*
 * Carries out each dongle operation as a request to the running Corvane and turns its answers into
 * an Outcome or callbacks. request() supplies a connection with the request already sent; open()
 * and send() then read one answer through next(), while watch() and followLog() keep reading
 * through follow(). A status carried by an answer to open() or watch() replaces status_, which
 * callers read through status(). Single answers are bounded by timeout_ and cut short by
 * interrupt_; follows end through the caller's `until` or when the connection closes.
 */
#include "ctl/corvane_dongle.h"

namespace corvane::ctl {
namespace {

using Clock = std::chrono::steady_clock;

const char* const UNREACHABLE = "Corvane is running but did not answer; retry in a moment";
// Corvane's connection ended, or carried what is no answer, before the answer: what became of the request is unknown.
const char* const ENDED = "Corvane ended before it answered; what became of the request is unknown";

// How long a follow waits for the next answer at a time: it is woken by the answer, or by `until`.
constexpr auto FOLLOW_WAIT = std::chrono::hours(24);

// An error answer without a sentence of its own gets the UNREACHABLE one, so a failure is not
// reported with an empty message.
Outcome outcomeOf(const ChannelAnswer& answer) {
    if (answer.ok()) return {};
    return {answer.exitCode, answer.error.empty() ? std::string(UNREACHABLE) : answer.error};
}

}  // namespace

// The setting travels by name, not as a pointer to its table row, so `command.setting` must be
// non-null for Kind::Setting. Number and text are both copied whatever the setting's kind.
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

CorvaneDongle::CorvaneDongle(std::unique_ptr<ChannelClient> first, Connect connect, std::chrono::milliseconds timeout,
                             StopSignal* interrupt)
    : first_(std::move(first)), connect_(std::move(connect)), timeout_(timeout), interrupt_(interrupt) {}

ChannelClient::Read CorvaneDongle::next(ChannelClient& client, ChannelAnswer& answer,
                                        ChannelClient::Clock::time_point deadline) {
    if (interrupt_ == nullptr) return client.next(answer, deadline);
    // The subscription captures `client` by reference and must last for the whole read; as a local
    // it is gone before the caller can destroy the client.
    const StopSignal::Subscription woken = interrupt_->onStop([&client] { client.interrupt(); });
    return client.next(answer, deadline);
}

std::unique_ptr<ChannelClient> CorvaneDongle::request(const ChannelRequest& request) {
    // Moving from first_ leaves it null, so the ready-made connection serves one request and later
    // ones go through connect_. If sending on it fails, no second connection is tried.
    std::unique_ptr<ChannelClient> client = first_ ? std::move(first_) : connect_();
    if (!client || !client->send(request, Clock::now() + timeout_)) return nullptr;
    return client;
}

Outcome CorvaneDongle::open() {
    auto client = request(ChannelRequest{ChannelRequest::Op::Status, {}});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    ChannelAnswer answer;
    switch (next(*client, answer, Clock::now() + timeout_)) {
        case ChannelClient::Read::Answer: break;
        case ChannelClient::Read::TimedOut: return {EXIT_NO_ANSWER, UNREACHABLE};
        // Closed covers both the user's interrupt and a connection that ended; interrupted() tells
        // them apart.
        case ChannelClient::Read::Closed: return interrupted() ? interruptedOutcome(false) : Outcome{EXIT_NO_ANSWER, ENDED};
    }
    if (!answer.ok()) return outcomeOf(answer);
    if (answer.status) status_ = *answer.status;
    // Corvane may answer well while the dongle is absent. status_ is stored before this failure is
    // returned, so the caller can still show it or inspect openFailure.
    if (!status_.present) return dongleNotUsable(status_.openFailure);
    return {};
}

// Sending and answering have separate deadlines: with a timeout of 3000 ms, the request has 3 s to
// go out and the answer then has 4 s to arrive.
Outcome CorvaneDongle::send(const DongleCommand& command) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Command, remoteCommand(command)});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    ChannelAnswer answer;
    // Corvane answers once the dongle has: give it the dongle's time and a little more.
    switch (next(*client, answer, Clock::now() + timeout_ + std::chrono::seconds(1))) {
        case ChannelClient::Read::Answer: return outcomeOf(answer);
        case ChannelClient::Read::TimedOut:
            return {EXIT_NO_ANSWER, "the dongle did not answer in time; plug it in again and retry"};
        case ChannelClient::Read::Closed: break;
    }
    // The command has already gone out here, hence true where open() passes false.
    if (interrupted()) return interruptedOutcome(true);
    return {EXIT_NO_ANSWER, ENDED};
}

bool CorvaneDongle::follow(ChannelClient& client, StopSignal& until,
                           const std::function<void(const ChannelAnswer&)>& onAnswer) {
    const StopSignal::Subscription woken = until.onStop([&client] { client.interrupt(); });
    ChannelAnswer answer;
    while (!until.stopped()) {
        switch (client.next(answer, Clock::now() + FOLLOW_WAIT)) {
            case ChannelClient::Read::Answer: onAnswer(answer); break;
            // Running out of FOLLOW_WAIT is no failure: the loop checks `until` and waits again.
            case ChannelClient::Read::TimedOut: break;
            case ChannelClient::Read::Closed: return until.stopped();
        }
    }
    return true;
}

bool CorvaneDongle::watch(const std::function<void(const std::string& field)>& onChange, StopSignal& until) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Watch, {}});
    // False tells the caller that this source was lost, true that it was left on purpose.
    if (!client) return until.stopped();
    return follow(*client, until, [&](const ChannelAnswer& answer) {
        // The status must be replaced before onChange runs, because the callback may read the new
        // value through status().
        if (answer.status) status_ = *answer.status;
        if (answer.field) onChange(*answer.field);
    });
}

Outcome CorvaneDongle::followLog(const std::function<void(const std::string& line)>& onLine, StopSignal& until) {
    auto client = request(ChannelRequest{ChannelRequest::Op::Log, {}});
    if (!client) return {EXIT_REFUSED, UNREACHABLE};
    if (follow(*client, until, [&](const ChannelAnswer& answer) {
            if (answer.log) onLine(*answer.log);
        })) {
        return {};
    }
    return {EXIT_NO_ANSWER, "Corvane has ended"};
}

}  // namespace corvane::ctl
