#include "ui/search_entry.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace corvane::ui {
#ifdef __WXGTK__
namespace {

// The search entry puts its clear icon back whenever the text changes.
void dropIcons(GtkEditable* editable, gpointer) {
    GtkEntry* entry = GTK_ENTRY(editable);
    gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_PRIMARY, nullptr);
    gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY, nullptr);
}

// Selects the whole text of an entry the keyboard has moved into, as GTK
// does by itself, but only once a screen reader has been told of the focus
// (GTK tells it at idle time): told of the selection first, it would read the
// content alone as the new focus, without the field's name.
gboolean selectAll(gpointer entry) {
    if (gtk_widget_has_focus(GTK_WIDGET(entry))) gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    return G_SOURCE_REMOVE;
}

void selectAllAfterKeyboardFocus(GtkWidget* entry, gpointer) {
    GdkEvent* event = gtk_get_current_event();
    const bool fromKeyboard = event != nullptr && event->type == GDK_KEY_PRESS;
    if (event != nullptr) gdk_event_free(event);
    if (fromKeyboard) g_idle_add_full(G_PRIORITY_LOW, selectAll, g_object_ref(entry), g_object_unref);
}

}  // namespace
#endif

wxSearchCtrl* createEntry(wxWindow* parent, const wxString& hint, bool masked, const char* name) {
    auto* entry = new wxSearchCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   masked ? wxTE_PASSWORD : 0, wxDefaultValidator, name);
    entry->ShowSearchButton(false);
    entry->ShowCancelButton(false);
    entry->SetDescriptiveText(hint);
#ifdef __WXGTK__
    // The GTK search entry ignores both the password style and the hidden
    // search button; its handle is the GtkEntry itself.
    GtkEntry* gtkEntry = GTK_ENTRY(entry->GetHandle());
    dropIcons(GTK_EDITABLE(gtkEntry), nullptr);
    g_signal_connect_after(gtkEntry, "changed", G_CALLBACK(dropIcons), nullptr);
    if (masked) gtk_entry_set_visibility(gtkEntry, FALSE);
    g_signal_connect_after(gtkEntry, "grab-focus", G_CALLBACK(selectAllAfterKeyboardFocus), nullptr);
#endif
    return entry;
}

bool entryIsMasked(wxSearchCtrl* entry) {
#ifdef __WXGTK__
    return gtk_entry_get_visibility(GTK_ENTRY(entry->GetHandle())) == FALSE;
#else
    return entry->HasFlag(wxTE_PASSWORD);
#endif
}

}  // namespace corvane::ui
