#pragma once
// A read-only value under its caption (the dongle's state, the codec in use):
// a static text the Tab key stops at, which a screen reader reads together
// with its caption, as a labelled read-only field.
#include <wx/stattext.h>

namespace corvane::ui {

class ValueText : public wxStaticText {
public:
    // `caption` names the value (a static box around it, or a label beside it).
    ValueText(wxWindow* parent, const wxString& text, const char* name, wxWindow* caption);

    bool AcceptsFocus() const override;
};

}  // namespace corvane::ui
