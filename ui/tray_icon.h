#pragma once
// The toolkit's tray icon and its menu: show the window, hide it, quit.
// One of the window's trays (ui/tray.h).
#include <wx/iconbndl.h>
#include <wx/taskbar.h>

class wxCommandEvent;
class wxFrame;
class wxMenu;

namespace corvane::ui {

class CorvaneTaskBarIcon : public wxTaskBarIcon {
public:
    enum { ID_SHOW = 1, ID_HIDE = 2, ID_QUIT = 3 };

    // The icon shows `icons` (every size of the application icon; none when
    // empty) once showIcon() puts it into the tray.
    CorvaneTaskBarIcon(wxFrame* frame, const wxIconBundle& icons);

    // Puts the icon into the toolkit's tray, with the tooltip "Corvane".
    void showIcon();

    // A new menu with the three commands in id order; the caller owns it.
    wxMenu* CreatePopupMenu() override;

    void OnTaskBarActivate(wxCommandEvent& event);
    void OnTaskBarDeactivate(wxCommandEvent& event);
    void OnTaskBarClose(wxCommandEvent& event);

private:
    wxFrame* frame;  // not owned
    wxIconBundle icons_;
};

}  // namespace corvane::ui
