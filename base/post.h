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

    // Queues a task that brings part of the window into one state of its own
    // (`state`: a number the caller keeps for that state), unless the task
    // posted last through this facility, by any of its operations, was one
    // for the same state: the window is in that state then, or will be once
    // that task has run, and the new one would change nothing. For a state
    // that only tasks posted through this facility change, so that a caller
    // that tells the same thing again and again wakes the GUI thread once.
    // Otherwise as post(). The default queues every task, as post() does.
    virtual void postUnlessRepeated(int /*state*/, Task task) { post(std::move(task)); }
};

}  // namespace corvane
