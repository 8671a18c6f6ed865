#include "ui/tray_icon.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/menu.h>

#include "ui/present_window.h"
#include "ui/tray.h"
#include "ui/tray_icon_size.h"
#include "ui/window.h"
#include "ui/window_group.h"

namespace corvane::ui {

CorvaneTaskBarIcon::CorvaneTaskBarIcon(wxFrame* frame, const wxIconBundle& icons) : frame(frame), icons_(icons) {
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarActivate, this, ID_SHOW);
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarDeactivate, this, ID_HIDE);
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarClose, this, ID_QUIT);
}

void CorvaneTaskBarIcon::showIcon() {
    if (icons_.IsEmpty() || IsIconInstalled()) return;
    SetIcon(wxBitmapBundle::FromIconBundle(icons_), "Corvane");
    fitToolkitTrayIcon(icons_);
}

wxMenu* CorvaneTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    for (const TrayMenuEntry& entry : trayMenu()) menu->Append(entry.id, fromUtf8(entry.label));
    return menu;
}

// Presented even when the toolkit takes it for shown: a Wayland compositor
// minimises a window without telling it, and only presenting brings it back.
void CorvaneTaskBarIcon::OnTaskBarActivate(wxCommandEvent&) { present_window({}); }

void CorvaneTaskBarIcon::OnTaskBarDeactivate(wxCommandEvent&) {
    if (frame->IsShown()) frame->Hide();
}

void CorvaneTaskBarIcon::OnTaskBarClose(wxCommandEvent&) { frame->Close(); }

}  // namespace corvane::ui
