#include "ui/present_window.h"

#include <wx/frame.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include "ui/window.h"
#include "ui/window_group.h"

namespace corvane::ui {

void present_window([[maybe_unused]] const std::string& startupId,
                    [[maybe_unused]] const std::string& activationToken) {
    wxFrame* frame = window().appFrame;
    if (frame == nullptr) return;
    show_window(frame);  // from the tray or minimised: shown, restored, raised
    frame->Raise();      // shown already: raised all the same
#ifdef __WXGTK__
    GtkWindow* gtkWindow = GTK_WINDOW(frame->GetHandle());
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtkWindow));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // Presenting asks the compositor to activate the window with this
        // token (xdg-activation); without one GTK asks for a token of its own.
        if (!activationToken.empty())
            gdk_wayland_display_set_startup_notification_id(display, activationToken.c_str());
        gtk_window_present(gtkWindow);
        return;
    }
#endif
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
