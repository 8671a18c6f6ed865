#pragma once
// The window's tray icon on whichever tray the desktop has: its StatusNotifier
// host whenever a watcher is on the session bus (Wayland and X11 alike); else
// the toolkit's own icon (the XEmbed tray on X11, the system's tray on
// Windows); else none, and the window is minimised instead of hidden.
#include <memory>
#include <string>
#include <vector>

#include <wx/iconbndl.h>

#include "ui/status_notifier_item.h"

class wxFrame;

namespace corvane::ui {

class CorvaneTaskBarIcon;

// The tray menu's three commands in id order, in the user's language.
std::vector<TrayMenuEntry> trayMenu();

// The icon at the sizes trays draw (16 to 128 pixels square), each from the
// bundle's smallest size at least as large (or its largest); none for an
// empty bundle.
std::vector<TrayPixmap> trayPixmaps(const wxIconBundle& icons);

class Tray {
public:
    // `statusNotifier` makes the StatusNotifier item (none when empty or
    // when it makes none). Keeps the window's `trayAvailable` current.
    Tray(wxFrame* frame, const wxIconBundle& icons, const StatusNotifierFactory& statusNotifier);
    ~Tray();  // the icon leaves every tray
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // A tray menu command, by id, as either tray delivers it; `activationToken`
    // is the host's token for bringing the window forward, or empty.
    void command(int id, const std::string& activationToken);

    CorvaneTaskBarIcon* toolkitIcon() const { return toolkitIcon_; }
    StatusNotifierItem* statusNotifierItem() const { return statusNotifier_.get(); }

private:
    void hostChanged(bool statusNotifierShown);

    wxFrame* frame_;                          // not owned
    CorvaneTaskBarIcon* toolkitIcon_;         // destroyed through the toolkit
    std::unique_ptr<StatusNotifierItem> statusNotifier_;
};

}  // namespace corvane::ui
