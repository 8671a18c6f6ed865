#pragma once
// The window brought to the user when Corvane is started again while it runs.
#include <string>

namespace corvane::ui {

// Shows the window, from the tray or minimised, restores it and raises it
// above the others; `startupId`, the later start's start-up notification id
// (empty when it had none), lets the desktop see this as the answer to that
// start, which it otherwise may take for a window pushing itself forward.
// On Wayland `activationToken`, the compositor's token handed on by the later
// start or by a tray host (empty when there is none), plays that part.
// GUI thread; does nothing once the window is closed.
void present_window(const std::string& startupId, const std::string& activationToken = {});

}  // namespace corvane::ui
