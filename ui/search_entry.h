#pragma once
// Search controls used as plain one-line entries.
#include <wx/srchctrl.h>

namespace corvane::ui {

// A search control without its search button, showing `hint` while empty.
// With `masked` the typed characters are hidden on every platform.
wxSearchCtrl* createEntry(wxWindow* parent, const wxString& hint, bool masked, const char* name);

// Whether the entry hides what is typed.
bool entryIsMasked(wxSearchCtrl* entry);

}  // namespace corvane::ui
