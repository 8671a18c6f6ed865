#pragma once
// The post-to-GUI facility over wxWidgets' call-after queue.
#include <memory>
#include <mutex>

#include "base/post.h"

namespace corvane::ui {

class WxPoster : public PostFacility {
public:
    WxPoster();
    ~WxPoster() override;

    // Queues `task` with wxTheApp->CallAfter. Safe from any thread; a no-op
    // once closed or when no application object exists.
    void post(Task task) override;

    // Makes later posts no-ops; tasks already queued are dropped when their
    // turn comes. Called before the widgets the tasks touch are destroyed.
    void close();
    bool isOpen() const;

private:
    struct Shared {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::ui
