#pragma once
// A tray icon as an item on the desktop's StatusNotifier host (KDE Plasma,
// GNOME's AppIndicator extension, Cinnamon, swaybar, waybar): an object on the
// user's session bus with its menu behind the D-Bus menu interface. The host
// draws the icon from the pixmaps given here and opens the menu on a click.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

// One size of the icon: `argb` holds width x height pixels, each as alpha,
// red, green and blue bytes (the host's ARGB32 in network byte order).
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

struct TrayMenuEntry {
    int id = 0;
    std::string label;  // UTF-8, as shown
};

// What the item shows.
struct StatusNotifierContent {
    std::vector<TrayPixmap> pixmaps;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool rightToLeft = false;
};

// What the item tells its owner, on the GUI thread.
struct StatusNotifierEvents {
    // A menu entry chosen, by its id, with the host's activation token for
    // bringing a window forward (empty when it gave none).
    std::function<void(int id, const std::string& activationToken)> chosen;
    // The item came onto a host (true) or lost it (false).
    std::function<void(bool shown)> hostChanged;
};

class StatusNotifierItem {
public:
    virtual ~StatusNotifierItem() = default;  // the item leaves the bus and its host
    // Registered with a host's watcher, or about to be: the watcher was there
    // when the item was made, or has registered it since.
    virtual bool shown() const = 0;
};

// Makes the item for the desktop; null where there is no session bus.
using StatusNotifierFactory =
    std::function<std::unique_ptr<StatusNotifierItem>(StatusNotifierContent, StatusNotifierEvents)>;

// The item on the user's session bus; null without one (or without D-Bus).
std::unique_ptr<StatusNotifierItem> sessionStatusNotifierItem(StatusNotifierContent content,
                                                              StatusNotifierEvents events);

// The item on the message bus at `address`; null when that bus cannot be reached.
std::unique_ptr<StatusNotifierItem> busStatusNotifierItem(const std::string& address, StatusNotifierContent content,
                                                          StatusNotifierEvents events);

// Whether the desktop can have an XEmbed tray, the one the toolkit's own tray
// icon uses: X11, and every system whose toolkit has its own tray. Not a
// Wayland session.
bool toolkitTrayPossible();

}  // namespace corvane::ui
