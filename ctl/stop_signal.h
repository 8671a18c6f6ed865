#pragma once
// The user's interrupt as corvanectl's waits see it: set once, and from then
// on every wait that has asked to be woken is woken, so that each verb ends
// at once, lets the port go and restores the terminal on its own way out.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace corvane::ctl {

class StopSignal {
public:
    // Any thread but a signal handler's. Wakes every waiter once.
    void stop();
    // A signal handler's part: marks it stopped at once, so that a read the
    // signal interrupted finds it so; stop() must follow, from a thread, to wake the waiters.
    void raise() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // Calls `wake` when stop() comes, or at once when it has come, for as long as the subscription lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(StopSignal* signal, std::list<std::function<void()>>::iterator at) : signal_(signal), at_(at) {}
        Subscription(Subscription&& other) noexcept : signal_(other.signal_), at_(other.at_) { other.signal_ = nullptr; }
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription();

    private:
        StopSignal* signal_ = nullptr;
        std::list<std::function<void()>>::iterator at_;
    };
    [[nodiscard]] Subscription onStop(std::function<void()> wake);

    // Waits until stop() or for `pause`; true once stopped.
    bool waitFor(std::chrono::milliseconds pause);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable stoppedCv_;
    bool woken_ = false;
    std::list<std::function<void()>> wakes_;
};

}  // namespace corvane::ctl
