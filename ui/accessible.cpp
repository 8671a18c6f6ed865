#include "ui/accessible.h"

#include <optional>
#include <utility>
#include <vector>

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

// Every control inside `window` (not `window` itself) with its accessible
// object and whether it can be used now, its containers included.
using Sensitivity = std::vector<std::pair<AtkObject*, bool>>;

void collectSensitivity(wxWindow* window, Sensitivity& out) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;
        auto* widget = static_cast<GtkWidget*>(child->GetHandle());
        if (AtkObject* object = widget != nullptr ? accessibleOf(child) : nullptr) {
            out.emplace_back(object, gtk_widget_is_sensitive(widget) != FALSE);
        }
        collectSensitivity(child, out);
    }
}

// Has wxWidgets hand GTK the Tab order of `window` and of every container in
// it again at the next idle time, from their state then.
void markTabOrderStale(wxWindow* window) {
    window->m_dirtyTabOrder = true;
    for (wxWindow* child : window->GetChildren()) markTabOrderStale(child);
}
#elif wxUSE_ACCESSIBILITY
// Answers the name and the description it was given; everything else is
// left to the control's own object.
class NamedAccessible : public wxAccessible {
public:
    explicit NamedAccessible(wxWindow* control) : wxAccessible(control) {}

    wxAccStatus GetName(int childId, wxString* name) override { return answer(childId, givenName, name); }
    wxAccStatus GetDescription(int childId, wxString* description) override {
        return answer(childId, givenDescription, description);
    }

    std::optional<wxString> givenName;
    std::optional<wxString> givenDescription;

private:
    static wxAccStatus answer(int childId, const std::optional<wxString>& given, wxString* out) {
        if (childId != wxACC_SELF || !given) return wxACC_NOT_IMPLEMENTED;
        *out = *given;
        return wxACC_OK;
    }
};

NamedAccessible& namedAccessible(wxWindow* control) {
    if (auto* own = dynamic_cast<NamedAccessible*>(control->GetAccessible())) return *own;
    auto* made = new NamedAccessible(control);
    control->SetAccessible(made);
    return *made;
}
#endif

}  // namespace

void setAccessibleName(wxWindow* control, const wxString& name) {
#ifdef __WXGTK__
    if (AtkObject* object = accessibleOf(control)) atk_object_set_name(object, name.utf8_str());
#elif wxUSE_ACCESSIBILITY
    namedAccessible(control).givenName = name;
#else
    (void)control;
    (void)name;
#endif
}

void setAccessibleDescription(wxWindow* control, const wxString& description) {
#ifdef __WXGTK__
    if (AtkObject* object = accessibleOf(control)) atk_object_set_description(object, description.utf8_str());
#elif wxUSE_ACCESSIBILITY
    namedAccessible(control).givenDescription = description;
#else
    (void)control;
    (void)description;
#endif
}

void setAccessibleLabel(wxWindow* control, wxWindow* label) {
    setAccessibleName(control, label->GetLabel());
    setLabelledBy(control, label);
}

void setLabelledBy(wxWindow* control, wxWindow* label) {
#ifdef __WXGTK__
    AtkObject* controlObject = accessibleOf(control);
    AtkObject* labelObject = accessibleOf(label);
    if (controlObject != nullptr && labelObject != nullptr) {
        atk_object_add_relationship(controlObject, ATK_RELATION_LABELLED_BY, labelObject);
        atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, controlObject);
    }
#else
    (void)control;
    (void)label;
#endif
}

void setEnabled(wxWindow* control, bool enable) {
#ifdef __WXGTK__
    Sensitivity before;
    collectSensitivity(control, before);
#endif
    control->Enable(enable);
#ifdef __WXGTK__
    Sensitivity after;
    collectSensitivity(control, after);
    // The same controls in the same order: none was added or removed meanwhile.
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
        const auto [object, sensitive] = after[i];
        if (object != before[i].first || sensitive == before[i].second) continue;
        atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, sensitive);
        atk_object_notify_state_change(object, ATK_STATE_ENABLED, sensitive);
    }
    markTabOrderStale(control);
    if (wxWindow* parent = control->GetParent()) parent->m_dirtyTabOrder = true;
    wxWakeUpIdle();
#endif
}

void leaveTextUnselectedOnFocus() {
#ifdef __WXGTK__
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-entry-select-on-focus", FALSE, "gtk-label-select-on-focus", FALSE, nullptr);
    }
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
