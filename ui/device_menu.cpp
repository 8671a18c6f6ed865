/*
 * Opens the context menu of the device list and turns its two items into state machine calls.
 * OnContextMenu() builds a PopMenu on the stack, which is enough because PopupMenu() returns only
 * after the menu has closed. The menu notes the selected entry when it is built, and its handlers
 * act on that entry.
 */
#include "ui/device_menu.h"

#include <wx/intl.h>
#include <wx/listbox.h>

#include "statemachine/wren_state_machine.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

std::optional<int> selectionOf(wxListBox* listBox) {
    const int selection = listBox->GetSelection();
    if (selection == wxNOT_FOUND) return std::nullopt;
    return selection;
}

}  // namespace

PopMenu::PopMenu(wxListBox* parent, int sourceState) : parent(parent), index(selectionOf(parent)) {
    // Entry 2 gives "Connect" in any state. Entry 0, or no selection (-1), depends on the state: 3
    // gives "Connect", 4 gives "Disconnect".
    const bool connectItem = index.value_or(-1) > 0 || sourceState < 4;
    Append(ID_CONNECTION, connectItem ? _("Connect") : _("Disconnect"));
    Append(ID_DELETE, _("Delete"));
    Bind(wxEVT_MENU, &PopMenu::onConnection, this, ID_CONNECTION);
    Bind(wxEVT_MENU, &PopMenu::onDelete, this, ID_DELETE);
}

void PopMenu::onConnection(wxCommandEvent&) {
    // The same toggle is called whichever text the item shows.
    if (index && window().sm != nullptr) window().sm->toggleConnection(*index);
}

void PopMenu::onDelete(wxCommandEvent&) {
    if (index && window().sm != nullptr) window().sm->clearIndexedDevice(*index);
}

void OnContextMenu(wxContextMenuEvent& event) {
    Window& w = window();
    auto* listBox = dynamic_cast<wxListBox*>(event.GetEventObject());
    if (listBox == nullptr || w.sm == nullptr) return;
    const std::optional<int> sourceState = w.sm->sourceState();
    if (!sourceState) return;
    PopMenu menu(listBox, *sourceState);
    wxPoint position = event.GetPosition();
    // A menu asked for from the keyboard has no position: the toolkit picks one.
    if (position != wxDefaultPosition) position = listBox->ScreenToClient(position);
    listBox->PopupMenu(&menu, position);
}

}  // namespace corvane::ui
