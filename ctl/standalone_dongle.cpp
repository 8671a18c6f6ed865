#include "ctl/standalone_dongle.h"

namespace corvane::ctl {
namespace {

using Clock = std::chrono::steady_clock;

const char* const NO_ANSWER = "the dongle did not answer in time; plug it in again and retry";

}  // namespace

Outcome commandOutcome(const CommandResult& result) {
    switch (result.end) {
        case CommandResult::End::Done: return {};
        case CommandResult::End::Refused: return {EXIT_REFUSED, result.sentence};
        case CommandResult::End::Unknown: break;
    }
    return {EXIT_NO_ANSWER, result.sentence};
}

Outcome interruptedOutcome(bool sent) {
    if (sent) return {EXIT_NO_ANSWER, "interrupted before the dongle answered; what became of the command is unknown"};
    return {EXIT_REFUSED, "interrupted; nothing was sent"};
}

Outcome dongleNotUsable(const std::optional<OpenFailure>& failure) {
    if (!failure) return {EXIT_REFUSED, "no Brisco dongle is plugged in; plug it in and retry"};
    switch (failure->kind) {
        case OpenFailure::Kind::InUse:
            if (failure->holder && !failure->holder->program.empty()) {
                return {EXIT_REFUSED, "the dongle's port is in use by " + failure->holder->program + " (pid " +
                                          std::to_string(failure->holder->pid) + "); close that program and retry"};
            }
            return {EXIT_REFUSED,
                    "the dongle's port is in use by another program (Corvane, if it runs); close that program and retry"};
        case OpenFailure::Kind::PermissionDenied:
            return {EXIT_REFUSED, "no access to the dongle's port: install the Corvane package and replug the dongle, "
                                  "or join group " +
                                      (failure->group.empty() ? std::string("dialout") : failure->group) +
                                      " and log in again"};
        case OpenFailure::Kind::Other: break;
    }
    return {EXIT_REFUSED, "the dongle's port cannot be opened; plug the dongle in again"};
}

void StandaloneDongle::TaskQueue::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

bool StandaloneDongle::TaskQueue::runUntil(Clock::time_point until, const std::function<bool()>& done) {
    // `done` is asked without the queue's lock: it may take the state machine's
    // mutex, under which the link thread posts.
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task) {
            task();
            continue;
        }
        if (done()) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_until(lock, until, [this] { return !tasks_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

void StandaloneDongle::Waits::pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, duration, [this] { return end_; });
}

void StandaloneDongle::Waits::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = true;
    }
    ended_.notify_all();
}

StandaloneDongle::StandaloneDongle(SerialFacility& facility, std::chrono::milliseconds timeout, Platform platform,
                                   StopSignal* interrupt)
    : timeout_(timeout),
      interrupt_(interrupt),
      collector_([this](bool flag, std::optional<std::string> port, std::optional<std::string> version) {
          // On the link thread: handed to the waiting thread in order with the posts. A pass
          // that finds no dongle again tells nothing new: the waiting thread is not woken for it.
          if (!flag && lastDetected_ == false) return;
          lastDetected_ = flag;
          queue_.post([this, flag, port = std::move(port), version = std::move(version)] {
              detected(flag, port, version);
          });
      }) {
    LinkTimings timings;
    timings.answerTimeout = timeout;
    sm_ = std::make_unique<WrenStateMachine>(collector_, queue_, facility, timings, platform, waits_);
}

StandaloneDongle::~StandaloneDongle() { stopLink(); }

void StandaloneDongle::detected(bool flag, const std::optional<std::string>& port,
                                const std::optional<std::string>& version) {
    (flag ? detections_ : losses_) += 1;
    collector_.applyDetected(flag, port, version);
}

bool StandaloneDongle::runUntil(Clock::time_point until, const std::function<bool()>& done) {
    if (interrupt_ == nullptr) return queue_.runUntil(until, done);
    // An empty task wakes the wait; it runs nothing.
    const StopSignal::Subscription woken = interrupt_->onStop([this] { queue_.post({}); });
    return queue_.runUntil(until, [&] { return interrupted() || done(); }) && !interrupted();
}

Outcome StandaloneDongle::open() {
    if (!link_.joinable()) {
        link_ = std::thread([this] {
            while (!stopping_) sm_->link().runOnce();
        });
    }
    const bool settled = runUntil(Clock::now() + timeout_, [this] {
        return losses_ > 0 || sm_->state() == WrenStateMachine::CONNECTED;
    });
    if (interrupted()) return interruptedOutcome(false);
    // The bring-up's last report is posted before the state can be read as connected.
    queue_.runUntil(Clock::now(), [] { return false; });
    if (sm_->state() == WrenStateMachine::CONNECTED && losses_ == 0) return {};
    // A port that opened (listed, and no failure told) and then was lost took too long to answer.
    const bool opened = sm_->link().port_name().has_value() && !collector_.status().openFailure;
    if (!settled || detections_ > 0 || opened) {
        return {EXIT_NO_ANSWER, "the dongle did not complete its bring-up in time; plug it in again and retry"};
    }
    return notUsable();
}

Outcome StandaloneDongle::notUsable() const { return dongleNotUsable(collector_.status().openFailure); }

Outcome StandaloneDongle::send(const DongleCommand& command) {
    // Told on this thread (the state machine posts it), possibly after this call has given up waiting.
    auto result = std::make_shared<std::optional<CommandResult>>();
    sm_->answerNextCommandTo([result](const CommandResult& r) { *result = r; });
    switch (command.kind) {
        case DongleCommand::Kind::Setting: command.setting->apply(*sm_, command.value); break;
        case DongleCommand::Kind::Toggle: sm_->toggleConnection(command.index); break;
        case DongleCommand::Kind::Forget: sm_->clearIndexedDevice(command.index); break;
        case DongleCommand::Kind::ForgetAll: sm_->clearAllPairedDevices(); break;
        case DongleCommand::Kind::Pair: sm_->setNewPairing(); break;
    }
    if (!sm_->nextCommandTaken()) return {EXIT_REFUSED, "nothing was sent for this command"};
    // The state machine settles the command within the time-out (its answer's limit); a little more for the post.
    runUntil(Clock::now() + timeout_ + std::chrono::seconds(1), [&] { return result->has_value(); });
    if (*result) return commandOutcome(**result);
    if (interrupted()) return interruptedOutcome(true);
    return {EXIT_NO_ANSWER, NO_ANSWER};
}

bool StandaloneDongle::watch(const std::function<void(const std::string& field)>& onChange, StopSignal& until) {
    if (!link_.joinable()) open();
    collector_.onChange = onChange;
    // Woken only by what the link posts (a monitor pass without a dongle posts nothing) and by `until`.
    const StopSignal::Subscription woken = until.onStop([this] { queue_.post({}); });
    while (!until.stopped()) queue_.runUntil(Clock::now() + std::chrono::hours(24), [&] { return until.stopped(); });
    collector_.onChange = nullptr;
    return true;
}

Outcome StandaloneDongle::followLog(const std::function<void(const std::string&)>&, StopSignal&) {
    return {EXIT_REFUSED, "Corvane is not running; log follows a running Corvane, so start Corvane first"};
}

void StandaloneDongle::stopLink() {
    if (!link_.joinable()) return;
    stopping_ = true;
    sm_->link().quit();
    waits_.end();
    link_.join();
    // The link thread has ended: the port is closed here, its claim let go first.
    sm_->link().reset();
}

}  // namespace corvane::ctl
