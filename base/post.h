#pragma once
// The one way from another thread to the GUI thread.
#include <functional>

namespace corvane {

using Task = std::function<void()>;

// Queues a task to run later on the GUI thread. Tasks run in the order posted;
// post() never waits and is safe to call from any thread, also while the
// application is shutting down (a task posted then is dropped).
class PostFacility {
public:
    virtual ~PostFacility() = default;
    virtual void post(Task task) = 0;
};

}  // namespace corvane
