#pragma once
// What a screen reader and the keyboard need beyond what the toolkit gives:
// names for controls it leaves unnamed (a button that shows only a picture,
// an entry named after its kind rather than its label), the status bar's text,
// and a Tab order that follows the groups being enabled and disabled.
#include <wx/statusbr.h>
#include <wx/string.h>

class wxWindow;

namespace corvane::ui {

// Gives `control` the accessible name `name`.
void setAccessibleName(wxWindow* control, const wxString& name);

// Names `control` after the text of `label` and ties the two together, as
// a label and the entry beside it.
void setAccessibleLabel(wxWindow* control, wxWindow* label);

// Enables or disables `control` and everything inside it, and has the Tab key
// follow: GTK keeps a Tab order per container that leaves out what was
// disabled when it was worked out, so a group enabled later would otherwise
// stay out of reach of the keyboard.
void setEnabled(wxWindow* control, bool enable);

// A status bar that a screen reader reads as one: its first field's text,
// whatever sets it, is also its accessible name.
class AccessibleStatusBar : public wxStatusBar {
public:
    AccessibleStatusBar(wxWindow* parent, const wxString& name);

protected:
    void DoUpdateStatusText(int number) override;
};

}  // namespace corvane::ui
