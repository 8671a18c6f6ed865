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
