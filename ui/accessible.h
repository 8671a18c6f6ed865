#pragma once
// What a screen reader and the keyboard need beyond what the toolkit gives:
// names for controls it leaves unnamed (a button that shows only a picture,
// an entry named after its kind rather than its label), descriptions that
// match the names, labels tied to the values they caption, the status bar's
// text, and a Tab order and enabled states that follow the groups being
// enabled and disabled.
#include <wx/statusbr.h>
#include <wx/string.h>

class wxWindow;

namespace corvane::ui {

// Gives `control` the accessible name `name`.
void setAccessibleName(wxWindow* control, const wxString& name);

// Gives `control` the accessible description `description`, which a screen
// reader reads after its name, in place of the tooltip the toolkit offers.
void setAccessibleDescription(wxWindow* control, const wxString& description);

// Names `control` after the text of `label` and ties the two together, as
// a label and the entry beside it.
void setAccessibleLabel(wxWindow* control, wxWindow* label);

// Ties `control` to `label` without renaming it: a screen reader reads the
// label before the control's own text (a caption and the value under it),
// and no longer takes the control for a stray text of its container.
void setLabelledBy(wxWindow* control, wxWindow* label);

// Enables or disables `control` and everything inside it, and has the Tab key
// and a screen reader follow: GTK keeps a Tab order per container that leaves
// out what was disabled when it was worked out, so a group enabled later
// would otherwise stay out of reach of the keyboard; and GTK tells only the
// container itself that its state changed, so a screen reader that has read
// the controls inside would go on calling them unavailable (or available).
// Each control whose state changed with the container's tells it.
void setEnabled(wxWindow* control, bool enable);

// Has the keyboard focus leave the text of an entry or of a selectable
// text unselected when it moves in. GTK otherwise selects it all as the focus
// arrives, and a screen reader, told of the selection first, reads the
// content alone as the new focus, without the field's name. (The window's
// entries select their text themselves, later: createEntry.)
void leaveTextUnselectedOnFocus();

// A status bar that a screen reader reads as one: its first field's text,
// whatever sets it, is also its accessible name.
class AccessibleStatusBar : public wxStatusBar {
public:
    AccessibleStatusBar(wxWindow* parent, const wxString& name);

protected:
    void DoUpdateStatusText(int number) override;
};

}  // namespace corvane::ui
