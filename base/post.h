#pragma once
// The one way from another thread to the GUI thread.
#include <functional>
#include <utility>

namespace corvane {

using Task = std::function<void()>;

// Queues a task to run later on the GUI thread. Tasks run in the order posted;
// post() never waits and is safe to call from any thread, also while the
// application is shutting down (a task posted then is dropped).
class PostFacility {
public:
    virtual ~PostFacility() = default;
    virtual void post(Task task) = 0;

    // Queues a task that only shows the latest value of one field of the
    // window (`field`: a number the caller keeps for that field). A facility
    // may then drop a task of the same field that is still queued with no
    // post() after it: the new task supersedes it. Otherwise as post(). The
    // default queues every task, as post() does.
    virtual void postLatest(int /*field*/, Task task) { post(std::move(task)); }
};

}  // namespace corvane
