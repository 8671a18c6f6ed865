#pragma once
// The link's waits on a clock that only a test moves: a wait until an answer
// is due returns when input comes, when the port is woken, or when the test
// has moved the clock up to the due time. Waits without a limit and the
// monitor pause are the real ones (the pause gives the test's short value).
// So a test sees a time-out without waiting for it, and never one it did not
// ask for, however slow the machine.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/link_waits.h"

namespace corvane::test {

class SteppedClockWaits : public LinkWaits {
public:
    Clock::time_point now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    void waitForInput(SerialPort& port) override { port.waitForInput(); }

    void waitForInputUntil(SerialPort& port, Clock::time_point until) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (now_ >= until) return;
            waiting_ = &port;
            ++timedWaits_;
        }
        changed_.notify_all();
        // Forgets the port however the wait ends: a hang-up raises, and the port then goes.
        struct Forget {
            SteppedClockWaits& waits;
            ~Forget() {
                std::lock_guard<std::mutex> lock(waits.mutex_);
                waits.waiting_ = nullptr;
            }
        } forget{*this};
        port.waitForInput();  // until input, a wake, or advance() wakes it
    }

    void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

    [[noreturn]] void park() override {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    // Moves the clock on, and wakes a wait until a due time, so that it finds out.
    void advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += by;
        if (waiting_ != nullptr) waiting_->wake();
    }

    // Waits until the link has begun `n` waits with a due time in all.
    bool waitForTimedWaits(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return timedWaits_ >= n; });
    }

    // Waits until the link waits, now, with a due time.
    bool waitForWaiting(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ != nullptr; });
    }

    std::size_t timedWaits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timedWaits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point now_{};
    SerialPort* waiting_ = nullptr;
    std::size_t timedWaits_ = 0;
};

}  // namespace corvane::test
