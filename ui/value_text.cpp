#include "ui/value_text.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "ui/accessible.h"

namespace corvane::ui {

ValueText::ValueText(wxWindow* parent, const wxString& text, const char* name, wxWindow* caption) {
    // Created in two steps: the toolkit asks whether the control takes the
    // focus while creating it, which this class answers only once it is
    // constructed (a control created as not taking it stays out of the Tab
    // order for good).
    Create(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, name);
#ifdef __WXGTK__
    // A selectable GTK label takes the focus (and lets its text be copied).
    gtk_label_set_selectable(GTK_LABEL(GetHandle()), TRUE);
#endif
    setLabelledBy(this, caption);
}

bool ValueText::AcceptsFocus() const {
#ifdef __WXGTK__
    return true;
#else
    return wxStaticText::AcceptsFocus();
#endif
}

}  // namespace corvane::ui
