#pragma once
// A PostFacility for tests: queues tasks until the test drains them on its
// own thread, which plays the GUI thread.
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "base/post.h"

namespace corvane::fakes {

class QueuePoster : public PostFacility {
public:
    void post(Task task) override {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
    }

    // Runs every queued task in order, outside the lock; returns how many ran.
    std::size_t drain() {
        std::size_t ran = 0;
        for (;;) {
            Task task;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }

    std::size_t pending() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace corvane::fakes
