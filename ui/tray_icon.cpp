#include "ui/tray_icon.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/menu.h>

#include "ui/window.h"
#include "ui/window_group.h"

namespace corvane::ui {

CorvaneTaskBarIcon::CorvaneTaskBarIcon(wxFrame* frame, const wxIconBundle& icons) : frame(frame) {
    if (!icons.IsEmpty()) SetIcon(wxBitmapBundle::FromIconBundle(icons), "Corvane");
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarActivate, this, ID_SHOW);
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarDeactivate, this, ID_HIDE);
    Bind(wxEVT_MENU, &CorvaneTaskBarIcon::OnTaskBarClose, this, ID_QUIT);
}

wxMenu* CorvaneTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(ID_SHOW, _("Show Window"));
    menu->Append(ID_HIDE, _("Minimize to System Tray"));
    menu->Append(ID_QUIT, _("Quit"));
    return menu;
}

void CorvaneTaskBarIcon::OnTaskBarActivate(wxCommandEvent&) { show_window(frame); }

void CorvaneTaskBarIcon::OnTaskBarDeactivate(wxCommandEvent&) {
    if (frame->IsShown()) frame->Hide();
}

void CorvaneTaskBarIcon::OnTaskBarClose(wxCommandEvent&) { frame->Close(); }

}  // namespace corvane::ui
