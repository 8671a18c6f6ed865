#include "ctl/standalone_dongle.h"

namespace corvane::ctl {
namespace {

using Clock = std::chrono::steady_clock;

const char* const NO_ANSWER = "the dongle did not answer in time; plug it in again and retry";

}  // namespace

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

StandaloneDongle::StandaloneDongle(SerialFacility& facility, std::chrono::milliseconds timeout, Platform platform)
    : timeout_(timeout),
      collector_([this](bool flag, std::optional<std::string> port, std::optional<std::string> version) {
          // On the link thread: handed to the waiting thread in order with the posts.
          queue_.post([this, flag, port = std::move(port), version = std::move(version)] {
              detected(flag, port, version);
          });
      }) {
    LinkTimings timings;
    timings.answerTimeout = timeout;
    sm_ = std::make_unique<WrenStateMachine>(collector_, queue_, facility, timings, platform, waits_);
    collector_.onAnswer = [this](const std::string&, bool ok) { answer_ = ok; };
}

StandaloneDongle::~StandaloneDongle() { stopLink(); }

void StandaloneDongle::detected(bool flag, const std::optional<std::string>& port,
                                const std::optional<std::string>& version) {
    (flag ? detections_ : losses_) += 1;
    collector_.applyDetected(flag, port, version);
}

Outcome StandaloneDongle::open() {
    if (!link_.joinable()) {
        link_ = std::thread([this] {
            while (!stopping_) sm_->link().runOnce();
        });
    }
    const bool settled = queue_.runUntil(Clock::now() + timeout_, [this] {
        return losses_ > 0 || sm_->state() == WrenStateMachine::CONNECTED;
    });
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
    answer_.reset();
    const int lossesBefore = losses_;
    switch (command.kind) {
        case DongleCommand::Kind::Setting: command.setting->apply(*sm_, command.value); break;
        case DongleCommand::Kind::Toggle: sm_->toggleConnection(command.index); break;
        case DongleCommand::Kind::Forget: sm_->clearIndexedDevice(command.index); break;
        case DongleCommand::Kind::ForgetAll: sm_->clearAllPairedDevices(); break;
        case DongleCommand::Kind::Pair: sm_->setNewPairing(); break;
    }
    queue_.runUntil(Clock::now() + timeout_, [&] { return answer_.has_value() || losses_ > lossesBefore; });
    if (answer_) {
        if (*answer_) return {};
        return {EXIT_REFUSED, "the dongle refused the command (ER); it keeps its previous value"};
    }
    if (losses_ > lossesBefore) return {EXIT_REFUSED, "the dongle was unplugged before it answered; plug it in and retry"};
    return {EXIT_NO_ANSWER, NO_ANSWER};
}

void StandaloneDongle::watch(const std::function<void(const std::string& field)>& onChange,
                             const std::atomic<bool>& stop) {
    if (!link_.joinable()) open();
    collector_.onChange = onChange;
    // Woken at least this often to see `stop`.
    constexpr auto tick = std::chrono::milliseconds(100);
    while (!stop) queue_.runUntil(Clock::now() + tick, [] { return false; });
    collector_.onChange = nullptr;
}

Outcome StandaloneDongle::followLog(const std::function<void(const std::string&)>&, const std::atomic<bool>&) {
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
