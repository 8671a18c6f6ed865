#include "ui/wx_poster.h"

#include <wx/app.h>

namespace corvane::ui {

WxPoster::WxPoster() : shared_(std::make_shared<Shared>()) {}

WxPoster::~WxPoster() { close(); }

void WxPoster::post(Task task) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    // close() takes the same lock, so no task is queued once it has returned.
    if (!shared_->open || wxTheApp == nullptr) return;
    wxTheApp->CallAfter([shared = shared_, task = std::move(task)] {
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (!shared->open) return;
        }
        // Run without the lock: the task may post or close the poster itself.
        // Only the GUI thread closes, and it is the one running this.
        task();
    });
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
