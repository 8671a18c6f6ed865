#pragma once
// The window group (minimise to tray, quit) and the window's visibility.
#include <wx/sizer.h>

class wxEvent;

namespace corvane::ui {

// Builds `windowSb` into `appPanel`; returns its sizer.
wxSizer* buildWindowGroup();

// Hides the frame to the tray when it is shown. Without a tray host the frame
// is minimised instead (a minimise request is left to the system), so that it
// never disappears with no way back. The event is not passed on.
void hide_window(wxEvent& event);

// Destroys the tray icon, then the frame; with no top-level window left the
// event loop returns. Nothing posted afterwards runs. The event is not passed on.
void quit_window(wxEvent& event);

}  // namespace corvane::ui
