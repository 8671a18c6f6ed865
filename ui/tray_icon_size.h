#pragma once
// The toolkit's XEmbed tray icon drawn at the size of the tray's slot.
#include <wx/iconbndl.h>

namespace corvane::ui {

// Once the toolkit's tray icon has been put into the tray: from then on, each
// time the tray gives it its slot, the icon is drawn whole at the slot's size
// from `icons` (every size of the application icon). GTK's own tray icon
// draws the first size it was given, in a slot it rounds to a themed size,
// and the panel shows only the middle of it. Elsewhere nothing.
void fitToolkitTrayIcon(const wxIconBundle& icons);

}  // namespace corvane::ui
