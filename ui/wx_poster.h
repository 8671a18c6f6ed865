#pragma once
// The post-to-GUI facility over wxWidgets' call-after queue. Tasks wait in a
// coalescing queue (base/coalescing_poster.h) that the GUI thread works
// through in batches, each one call-after event: a burst of indications
// costs the event loop a few events, and shows the latest value of each field.
#include <memory>
#include <mutex>

#include "base/coalescing_poster.h"
#include "base/post.h"

namespace corvane::ui {

class WxPoster : public PostFacility {
public:
    WxPoster();
    ~WxPoster() override;

    // Queue `task` for the GUI thread. Safe from any thread; a no-op once
    // closed or when no application object exists.
    void post(Task task) override;
    void postLatest(int field, Task task) override;
    void postUnlessRepeated(int state, Task task) override;

    // Makes later posts no-ops; tasks already queued are dropped when their
    // turn comes. Called before the widgets the tasks touch are destroyed.
    void close();
    bool isOpen() const;

    struct Shared {
        std::mutex mutex;
        bool open = true;
    };

private:
    // One wxTheApp->CallAfter per task; a task queued while open is dropped
    // when its turn comes after a close.
    class CallAfter : public PostFacility {
    public:
        explicit CallAfter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void post(Task task) override;

    private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_;
    CallAfter callAfter_;
    CoalescingPoster queue_;
};

}  // namespace corvane::ui
