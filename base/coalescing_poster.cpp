#include "base/coalescing_poster.h"

#include <utility>

namespace corvane {

CoalescingPoster::CoalescingPoster(PostFacility& inner, std::size_t batchSize)
    : queue_(std::make_shared<Queue>(inner, batchSize == 0 ? 1 : batchSize)) {}

void CoalescingPoster::post(Task task) { enqueue(Entry{std::nullopt, std::move(task)}); }

void CoalescingPoster::postLatest(int field, Task task) { enqueue(Entry{field, std::move(task)}); }

void CoalescingPoster::postUnlessRepeated(int state, Task task) {
    enqueue(Entry{std::nullopt, std::move(task)}, state);
}

std::size_t CoalescingPoster::pending() const {
    std::lock_guard<std::mutex> guard(queue_->mutex);
    return queue_->entries.size();
}

void CoalescingPoster::enqueue(Entry entry, std::optional<int> state) {
    {
        std::lock_guard<std::mutex> guard(queue_->mutex);
        if (state && queue_->lastState == state) return;
        queue_->lastState = state;
        auto& entries = queue_->entries;
        if (entry.field) {
            // Back to the last barrier, where at most one task of the field is queued.
            for (auto it = entries.rbegin(); it != entries.rend() && it->field; ++it) {
                if (*it->field == *entry.field) {
                    entries.erase(std::next(it).base());
                    break;
                }
            }
        }
        entries.push_back(std::move(entry));
        if (queue_->batchQueued) return;
        queue_->batchQueued = true;
    }
    // Outside the lock: the inner facility may run the batch at once.
    queue_->inner.post([queue = queue_] { runBatch(queue); });
}

void CoalescingPoster::runBatch(const std::shared_ptr<Queue>& queue) {
    for (std::size_t ran = 0;; ++ran) {
        Task task;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (queue->entries.empty()) {
                queue->batchQueued = false;
                return;
            }
            if (ran == queue->batchSize) break;
            task = std::move(queue->entries.front().task);
            queue->entries.pop_front();
        }
        // Without the lock: a task may post.
        task();
    }
    // More is queued: the next batch waits behind the GUI thread's other events.
    queue->inner.post([queue] { runBatch(queue); });
}

}  // namespace corvane
