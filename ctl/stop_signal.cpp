/*
 * Latches a stop once and runs the subscribed wakes under one mutex, so a wake must not subscribe,
 * unsubscribe or wait here.
 */
#include "ctl/stop_signal.h"

namespace corvane::ctl {

void StopSignal::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    // Tested instead of stopped_, which raise() may have set already without waking anyone.
    if (woken_) return;
    woken_ = true;
    for (const auto& wake : wakes_) wake();
    stoppedCv_.notify_all();
}

bool StopSignal::waitFor(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    return stoppedCv_.wait_for(lock, pause, [this] { return woken_; });
}

StopSignal::Subscription StopSignal::onStop(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (woken_) wake();
    return Subscription(this, wakes_.insert(wakes_.end(), std::move(wake)));
}

StopSignal::Subscription::~Subscription() {
    if (signal_ == nullptr) return;
    // Waits out a stop() that is still running the wakes.
    std::lock_guard<std::mutex> lock(signal_->mutex_);
    signal_->wakes_.erase(at_);
}

}  // namespace corvane::ctl
