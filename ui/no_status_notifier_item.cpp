// Systems without D-Bus: the toolkit's own tray icon is the only one.
#include "ui/status_notifier_item.h"

namespace corvane::ui {

std::unique_ptr<StatusNotifierItem> sessionStatusNotifierItem(StatusNotifierContent, StatusNotifierEvents) {
    return nullptr;
}

std::unique_ptr<StatusNotifierItem> busStatusNotifierItem(const std::string&, StatusNotifierContent,
                                                          StatusNotifierEvents) {
    return nullptr;
}

bool toolkitTrayPossible() { return true; }

}  // namespace corvane::ui
