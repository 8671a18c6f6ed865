#include "ui/tray_icon_size.h"

// The system's own tray asks the toolkit for the size it draws.
namespace corvane::ui {

void fitToolkitTrayIcon(const wxIconBundle&) {}

}  // namespace corvane::ui
