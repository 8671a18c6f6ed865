#include "ui/present_window.h"

#include <wx/frame.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include "ui/window.h"
#include "ui/window_group.h"

namespace corvane::ui {

void present_window([[maybe_unused]] const std::string& startupId) {
    wxFrame* frame = window().appFrame;
    if (frame == nullptr) return;
    show_window(frame);  // from the tray or minimised: shown, restored, raised
    frame->Raise();      // shown already: raised all the same
#ifdef __WXGTK__
    GtkWindow* gtkWindow = GTK_WINDOW(frame->GetHandle());
    if (!startupId.empty()) {
        // Presents the window with the start's own time stamp, and ends the start's notification.
        gtk_window_set_startup_id(gtkWindow, startupId.c_str());
    } else {
        gtk_window_present(gtkWindow);
    }
#endif
#ifdef __WXMSW__
    // Allowed: the later start, the foreground process, has let this one come forward.
    ::SetForegroundWindow(static_cast<HWND>(frame->GetHandle()));
#endif
}

}  // namespace corvane::ui
