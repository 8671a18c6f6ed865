#pragma once
// A post-to-GUI facility that keeps up with a burst: it queues tasks itself and
// has the inner facility run them in batches, and it drops a field's queued
// update when a newer one of the same field comes (postLatest), so that the
// GUI thread shows the latest value of each field and never works through
// thousands of stale updates.
//
// Order: tasks run in the order posted, except that a postLatest() task
// replaces the queued task of its field, which then runs in the new task's
// place at the end of the queue. A plain post() is a barrier: a field's task
// queued before it is never dropped for one queued after it. So every post()
// runs, in order, and the tasks of different fields keep the order of their
// last updates. A postUnlessRepeated() task is queued as a plain post, unless
// the task posted last was one of the same state: then it is dropped.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/post.h"

namespace corvane {

class CoalescingPoster : public PostFacility {
public:
    // The inner facility runs the batches (on the GUI thread, in order) and
    // must outlive every task queued through this one. A batch runs at most
    // `batchSize` tasks before the next is queued behind the GUI thread's
    // other events. Once the inner facility drops a batch (it has been
    // closed), nothing queued here runs any more.
    explicit CoalescingPoster(PostFacility& inner, std::size_t batchSize = 64);

    // Any thread; never wait.
    void post(Task task) override;
    void postLatest(int field, Task task) override;
    // Queued as a plain post unless the task posted last was one of `state`.
    void postUnlessRepeated(int state, Task task) override;

    // Tasks queued here and not yet run.
    std::size_t pending() const;

private:
    struct Entry {
        std::optional<int> field;  // none: a barrier
        Task task;
    };
    struct Queue {
        Queue(PostFacility& inner, std::size_t batchSize) : inner(inner), batchSize(batchSize) {}
        PostFacility& inner;
        const std::size_t batchSize;
        mutable std::mutex mutex;
        std::deque<Entry> entries;
        bool batchQueued = false;  // a batch is queued with the inner facility, or running
        // The state of the task posted last, when that was a postUnlessRepeated().
        std::optional<int> lastState;
    };

    void enqueue(Entry entry, std::optional<int> state = std::nullopt);
    static void runBatch(const std::shared_ptr<Queue>& queue);

    // Shared with the queued batches.
    std::shared_ptr<Queue> queue_;
};

}  // namespace corvane
