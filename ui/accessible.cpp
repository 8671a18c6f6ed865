#include "ui/accessible.h"

#include <wx/app.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#elif wxUSE_ACCESSIBILITY
#include <wx/access.h>
#endif

namespace corvane::ui {
namespace {

#ifdef __WXGTK__
// The accessible object a screen reader meets for `control`: for a control
// inside a scrolled window (a list, a multi-line text), the one inside.
AtkObject* accessibleOf(wxWindow* control) {
    auto* widget = static_cast<GtkWidget*>(control->GetHandle());
    if (widget == nullptr) return nullptr;
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) widget = child;
    }
    return gtk_widget_get_accessible(widget);
}

// Has wxWidgets hand GTK the Tab order of `window` and of every container in
// it again at the next idle time, from their state then.
void markTabOrderStale(wxWindow* window) {
    window->m_dirtyTabOrder = true;
    for (wxWindow* child : window->GetChildren()) markTabOrderStale(child);
}
#elif wxUSE_ACCESSIBILITY
// Answers the name; everything else is left to the control's own object.
class NamedAccessible : public wxAccessible {
public:
    NamedAccessible(wxWindow* control, const wxString& name) : wxAccessible(control), name_(name) {}

    wxAccStatus GetName(int childId, wxString* name) override {
        if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
        *name = name_;
        return wxACC_OK;
    }

private:
    wxString name_;
};
#endif

}  // namespace

void setAccessibleName(wxWindow* control, const wxString& name) {
#ifdef __WXGTK__
    if (AtkObject* object = accessibleOf(control)) atk_object_set_name(object, name.utf8_str());
#elif wxUSE_ACCESSIBILITY
    control->SetAccessible(new NamedAccessible(control, name));
#else
    (void)control;
    (void)name;
#endif
}

void setAccessibleLabel(wxWindow* control, wxWindow* label) {
    setAccessibleName(control, label->GetLabel());
#ifdef __WXGTK__
    AtkObject* controlObject = accessibleOf(control);
    AtkObject* labelObject = accessibleOf(label);
    if (controlObject != nullptr && labelObject != nullptr) {
        atk_object_add_relationship(controlObject, ATK_RELATION_LABELLED_BY, labelObject);
        atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, controlObject);
    }
#endif
}

void setEnabled(wxWindow* control, bool enable) {
    control->Enable(enable);
#ifdef __WXGTK__
    markTabOrderStale(control);
    if (wxWindow* parent = control->GetParent()) parent->m_dirtyTabOrder = true;
    wxWakeUpIdle();
#endif
}

AccessibleStatusBar::AccessibleStatusBar(wxWindow* parent, const wxString& name)
    : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE, name) {
    SetFieldsCount(1);
#ifdef __WXGTK__
    // Drawn by wxWidgets rather than by GTK, the bar would otherwise be a nameless panel.
    if (AtkObject* object = accessibleOf(this)) atk_object_set_role(object, ATK_ROLE_STATUSBAR);
#endif
}

void AccessibleStatusBar::DoUpdateStatusText(int number) {
    wxStatusBar::DoUpdateStatusText(number);
    // A native status bar (Windows) exposes its text by itself.
#ifdef __WXGTK__
    if (number == 0) setAccessibleName(this, GetStatusText(0));
#endif
}

}  // namespace corvane::ui
