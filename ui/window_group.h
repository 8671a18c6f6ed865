#pragma once
// The window group (minimise to tray, quit) and the window's visibility.
#include <wx/sizer.h>

class wxEvent;
class wxFrame;

namespace corvane::ui {

// Builds `windowSb` into `appPanel`; returns its sizer.
wxSizer* buildWindowGroup();

// Hides the frame to the tray when it is shown, on the button and on a
// minimise; an iconize event that reports a restore changes nothing. Without a
// tray host the frame is minimised instead (a minimise is left to the system),
// so that it never disappears with no way back. The event is not passed on.
void hide_window(wxEvent& event);

// Brings the frame back from the tray or from being minimised: shown,
// restored and raised. A frame already shown and not minimised is left as it is.
void show_window(wxFrame* frame);

// Asks the frame to close, as the tray's "Quit" does (which then ends in
// quit_window); nothing once it is closed. GUI thread.
void close_window();

// Destroys the tray icon, then the frame; with no top-level window left the
// event loop returns. Nothing posted afterwards runs. The event is not passed on.
void quit_window(wxEvent& event);

}  // namespace corvane::ui
