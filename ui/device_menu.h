#pragma once
// The device list's context menu: connect or disconnect, delete.
#include <optional>

#include <wx/menu.h>

class wxContextMenuEvent;
class wxListBox;

namespace corvane::ui {

class PopMenu : public wxMenu {
public:
    enum { ID_CONNECTION = 1, ID_DELETE = 2 };

    // The first item reads "Disconnect" when the first device is selected (or
    // none is) and the dongle is connected or busy with audio or voice
    // (source state 4 or above), else "Connect".
    PopMenu(wxListBox* parent, int sourceState);

    wxListBox* const parent;
    const std::optional<int> index;  // the selected entry, none without a selection

private:
    void onConnection(wxCommandEvent& event);
    void onDelete(wxCommandEvent& event);
};

// Opens a PopMenu at the event's position and returns when it has closed.
// No menu opens while the dongle has reported no source state.
void OnContextMenu(wxContextMenuEvent& event);

}  // namespace corvane::ui
