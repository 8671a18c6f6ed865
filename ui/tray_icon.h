#pragma once
// The tray icon and its menu: show the window, hide it, quit.
#include <wx/iconbndl.h>
#include <wx/taskbar.h>

class wxCommandEvent;
class wxFrame;
class wxMenu;

namespace corvane::ui {

class CorvaneTaskBarIcon : public wxTaskBarIcon {
public:
    enum { ID_SHOW = 1, ID_HIDE = 2, ID_QUIT = 3 };

    // Shows `icons` (every size of the application icon; none when empty).
    CorvaneTaskBarIcon(wxFrame* frame, const wxIconBundle& icons);

    // A new menu with the three commands in id order; the caller owns it.
    wxMenu* CreatePopupMenu() override;

    void OnTaskBarActivate(wxCommandEvent& event);
    void OnTaskBarDeactivate(wxCommandEvent& event);
    void OnTaskBarClose(wxCommandEvent& event);

private:
    wxFrame* frame;  // not owned
};

}  // namespace corvane::ui
