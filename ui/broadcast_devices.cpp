/*
 * Builds the left lower part of the window, the LE broadcast group above the device list, and
 * passes what the user does there to the state machine. buildBroadcastAndDevices() creates the
 * outer panel and the broadcast box, and the helpers fill them, leaving their controls in the
 * shared Window record where the handlers find them later. The entry handlers read the text as
 * UTF-8, check it and send it only when it is valid and a state machine is attached. The device
 * buttons forward a single call each, while the list's context menu is handled by OnContextMenu().
 */
#include "ui/broadcast_devices.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/srchctrl.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "base/diag.h"
#include "protocol/broadcast_text.h"
#include "statemachine/wren_state_machine.h"
#include "ui/accessible.h"
#include "ui/device_menu.h"
#include "ui/search_entry.h"
#include "ui/switches.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

void buildSwitchPanel(wxWindow* parent) {
    Window& w = window();
    w.leBroadcastSwitchPanel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "leBroadcastSwitchPanel");
    // One row for each switch, with the check box on the left and its button on the right. Column
    // 1 takes all the spare width, and since the buttons are aligned right in it, they line up at
    // the panel's edge.
    auto* grid = new wxFlexGridSizer(3, 2, 0, 0);
    grid->AddGrowableCol(0, 0);
    grid->AddGrowableCol(1, 1);
    // Closes the bracket that the two labels below open, which gives "Public broadcast (Must be
    // enabled for compatibility with Auracast™)" in the untranslated text. It goes through
    // fromUtf8() because of the trademark sign.
    const wxString auracast = fromUtf8(" Auracast™)");
    createSwitch(SwitchKind::PublicBroadcast, w.leBroadcastSwitchPanel,
                 _("Public broadcast") + " (" + _("Must be enabled for compatibility with") + auracast);
    createSwitch(SwitchKind::BroadcastHighQuality, w.leBroadcastSwitchPanel,
                 _("Broadcast high-quality music, otherwise, voice") + " (" +
                     _("Must be disabled for compatibility with") + auracast);
    createSwitch(SwitchKind::BroadcastEncrypt, w.leBroadcastSwitchPanel,
                 _("Encrypt broadcast; please set a key first"));
    // Must follow the createSwitch() calls, as the pointers are copied out of the record here. The
    // first pair spells out its type so that the plain braces after it can take the same one.
    for (auto [checkBox, button] : {std::pair<wxWindow*, wxWindow*>{w.publicBroadcastCheckBox, w.publicBroadcastButton},
                                    {w.broadcastHighQualityCheckBox, w.broadcastHighQualityButton},
                                    {w.broadcastEncryptCheckBox, w.broadcastEncryptButton}}) {
        grid->Add(checkBox, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
        grid->Add(button, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    }
    w.leBroadcastSwitchPanel->SetSizer(grid);
}

void buildEntryPanel(wxWindow* parent) {
    Window& w = window();
    w.leBroadcastEntryPanel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "leBroadcastEntryPanel");
    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(0, 1);
    grid->AddGrowableCol(1, 1);
    w.broadcastNameLabel = new wxStaticText(w.leBroadcastEntryPanel, wxID_ANY,
                                            _("Broadcast Name, maximum 30 characters"), wxDefaultPosition,
                                            wxDefaultSize, 0, "broadcastNameLabel");
    w.broadcastNameEntry =
        createEntry(w.leBroadcastEntryPanel, _("Input a new name of no more than 30 characters then press <ENTER>"),
                    false, "broadcastNameEntry");
    // This is the caption beside the entry, not the key itself; the text the user types is in
    // broadcastKeyEntry.
    w.broadcastKey = new wxStaticText(w.leBroadcastEntryPanel, wxID_ANY, _("Broadcast Key, maximum 16 characters"),
                                      wxDefaultPosition, wxDefaultSize, 0, "broadcastKey");
    w.broadcastKeyEntry =
        createEntry(w.leBroadcastEntryPanel, _("Input a new key then press <ENTER>"), true, "broadcastKeyEntry");
    grid->Add(w.broadcastNameLabel, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    grid->Add(w.broadcastNameEntry, 0, wxEXPAND | wxLEFT, 8);
    grid->Add(w.broadcastKey, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    grid->Add(w.broadcastKeyEntry, 0, wxEXPAND | wxLEFT, 8);
    w.leBroadcastEntryPanel->SetSizer(grid);
    setAccessibleLabel(w.broadcastNameEntry, w.broadcastNameLabel);
    setAccessibleLabel(w.broadcastKeyEntry, w.broadcastKey);
    // Each entry is bound twice, so text is taken over both on Enter and when the user merely
    // moves on with Tab or the mouse. Pressing Enter and then leaving the entry runs the handler
    // twice with the same text.
    w.broadcastNameEntry->Bind(wxEVT_SEARCH, broadcast_name_entry);
    w.broadcastNameEntry->Bind(wxEVT_KILL_FOCUS, broadcast_name_entry);
    w.broadcastKeyEntry->Bind(wxEVT_SEARCH, broadcast_key_entry);
    w.broadcastKeyEntry->Bind(wxEVT_KILL_FOCUS, broadcast_key_entry);
}

wxSizer* buildDeviceGroup(wxWindow* parent) {
    Window& w = window();
    w.pairedDevicesSb = new wxStaticBox(parent, wxID_ANY, _("Most Recently Used Devices"), wxDefaultPosition,
                                        wxDefaultSize, 0, "pairedDevicesSb");
    auto* sizer = new wxStaticBoxSizer(w.pairedDevicesSb, wxVERTICAL);
    w.pairedDevicesSbButtonPanel = new wxPanel(w.pairedDevicesSb, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                               wxTAB_TRAVERSAL, "pairedDevicesSbButtonPanel");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    w.newPairingButton = new wxButton(w.pairedDevicesSbButtonPanel, wxID_ANY, _("Add device"), wxDefaultPosition,
                                      wxDefaultSize, 0, wxDefaultValidator, "newPairingButton");
    w.clearAllButton = new wxButton(w.pairedDevicesSbButtonPanel, wxID_ANY, _("Clear All"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "clearAllButton");
    buttons->Add(w.newPairingButton, 0, wxLEFT);
    // Takes up the spare width, which keeps one button at each end of the row.
    buttons->AddStretchSpacer();
    buttons->Add(w.clearAllButton, 0, wxRIGHT);
    w.pairedDevicesSbButtonPanel->SetSizer(buttons);
    w.pairedDeviceListbox = new wxListBox(w.pairedDevicesSb, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                          wxLB_SINGLE | wxLB_ALWAYS_SB, wxDefaultValidator, "pairedDeviceListbox");
    // The list has no caption of its own, so it borrows the title of the box around it.
    setAccessibleName(w.pairedDeviceListbox, w.pairedDevicesSb->GetLabel());
    sizer->Add(w.pairedDevicesSbButtonPanel, 0, wxEXPAND);
    sizer->Add(w.pairedDeviceListbox, 1, wxEXPAND);
    w.newPairingButton->Bind(wxEVT_BUTTON, button_new_pairing);
    w.clearAllButton->Bind(wxEVT_BUTTON, button_clear_all);
    // Bound on the list itself, because OnContextMenu() expects the event's object to be a list
    // box and opens nothing otherwise.
    w.pairedDeviceListbox->Bind(wxEVT_CONTEXT_MENU, OnContextMenu);
    return sizer;
}

}  // namespace

void buildBroadcastAndDevices() {
    Window& w = window();
    w.broadcastAndPairedDevicePanel = new wxPanel(w.appPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxTAB_TRAVERSAL, "broadcastAndPairedDevicePanel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    w.leBroadcastSb = new wxStaticBox(w.broadcastAndPairedDevicePanel, wxID_ANY, _("LE Broadcast"), wxDefaultPosition,
                                      wxDefaultSize, 0, "leBroadcastSb");
    auto* broadcastSizer = new wxStaticBoxSizer(w.leBroadcastSb, wxVERTICAL);
    buildSwitchPanel(w.leBroadcastSb);
    buildEntryPanel(w.leBroadcastSb);
    broadcastSizer->Add(w.leBroadcastSwitchPanel, 0, wxEXPAND | wxTOP, 4);
    broadcastSizer->Add(w.leBroadcastEntryPanel, 0, wxEXPAND);
    panelSizer->Add(broadcastSizer, 0, wxEXPAND);
    // With proportion 1 against the broadcast group's 0, the device group takes all the spare
    // height.
    panelSizer->Add(buildDeviceGroup(w.broadcastAndPairedDevicePanel), 1, wxEXPAND);
    w.broadcastAndPairedDevicePanel->SetSizer(panelSizer);
}

void broadcast_name_entry(wxEvent& event) {
    // Comes before the early return, so that the toolkit always goes on with its own handling. A
    // focus event that is not skipped can leave the native control in a wrong state.
    event.Skip();
    Window& w = window();
    if (w.appFrame == nullptr) return;  // focus leaving while the window is destroyed
    send_broadcast_name(toUtf8(w.broadcastNameEntry->GetValue()));
}

void send_broadcast_name(const std::string& name) {
    Window& w = window();
    // Traced before the check, so a name that is turned down shows up in the trace as well.
    diag::line("new broadcast name " + name);
    // The limit is given in bytes and the name is UTF-8, where a letter such as "é" takes two. A
    // name that fails the check is not sent, and the entry keeps its text.
    if (validBroadcastText(name, BROADCAST_NAME_MAX_BYTES) && w.sm != nullptr) w.sm->setBroadcastName(name);
}

void broadcast_key_entry(wxEvent& event) {
    event.Skip();
    Window& w = window();
    if (w.appFrame == nullptr) return;
    // The key goes from the entry straight to the check, without a helper like
    // send_broadcast_name(), which would write it to the trace.
    const std::string key = toUtf8(w.broadcastKeyEntry->GetValue());
    if (validBroadcastText(key, BROADCAST_KEY_MAX_BYTES) && w.sm != nullptr) w.sm->setBroadcastKey(key);
}

void button_new_pairing(wxCommandEvent&) {
    if (WrenStateMachine* sm = window().sm) sm->setNewPairing();
}

void button_clear_all(wxCommandEvent&) {
    // Asks for no confirmation here and leaves the list box as it is; the request goes to the
    // state machine alone.
    if (WrenStateMachine* sm = window().sm) sm->clearAllPairedDevices();
}

}  // namespace corvane::ui
