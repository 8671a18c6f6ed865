#include "ui/wx_poster.h"

#include <wx/app.h>

namespace corvane::ui {

WxPoster::WxPoster() : shared_(std::make_shared<Shared>()), callAfter_(shared_), queue_(callAfter_) {}

WxPoster::~WxPoster() { close(); }

namespace {

// A batch may run on after one of its tasks has closed the poster: each task
// is looked at when its turn comes.
Task unlessClosed(const std::shared_ptr<WxPoster::Shared>& shared, Task task) {
    return [shared, task = std::move(task)] {
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (!shared->open) return;
        }
        task();
    };
}

}  // namespace

void WxPoster::post(Task task) {
    // Once closed nothing is queued, so nothing piles up behind a batch that will not run.
    if (isOpen()) queue_.post(unlessClosed(shared_, std::move(task)));
}

void WxPoster::postLatest(int field, Task task) {
    if (isOpen()) queue_.postLatest(field, unlessClosed(shared_, std::move(task)));
}

void WxPoster::postUnlessRepeated(int state, Task task) {
    if (isOpen()) queue_.postUnlessRepeated(state, unlessClosed(shared_, std::move(task)));
}

void WxPoster::CallAfter::post(Task task) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    // close() takes the same lock, so no task is queued once it has returned.
    if (!shared_->open || wxTheApp == nullptr) return;
    // Run without the lock: the task may post or close the poster itself.
    wxTheApp->CallAfter(unlessClosed(shared_, std::move(task)));
}

void WxPoster::close() {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->open = false;
}

bool WxPoster::isOpen() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->open;
}

}  // namespace corvane::ui
