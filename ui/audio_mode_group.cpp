/*
 * Shows the audio mode choice and the dongle's state texts, and turns a choice into a request to
 * the state machine. A click runs audio_mode_sel(), which works out the mode number for
 * choose_audio_mode(); that sets the button, has audio_mode_sel_set() adapt the settings and
 * device groups, and then calls setAudioMode(). audio_mode_sel_set() alone changes the display and
 * sends nothing. The builder needs appPanel to exist, and the mode functions need the settings and
 * device groups built, since they show, hide and enable controls there.
 */
#include "ui/audio_mode_group.h"

#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "statemachine/wren_state_machine.h"
#include "ui/accessible.h"
#include "ui/switches.h"
#include "ui/text_tables.h"
#include "ui/value_text.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

// A framed state box in the upper panel holding one centred text, a value
// that the keyboard reaches and a screen reader reads under the box's caption.
wxSizer* stateBox(wxWindow* parent, const wxString& caption, const char* boxName, wxStaticBox*& box,
                  const wxString& text, const char* textName, wxStaticText*& label) {
    box = new wxStaticBox(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, 0, boxName);
    auto* sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    label = new ValueText(box, text, textName, box);
    sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 4);
    return sizer;
}

// Both windows must be direct items of `sizer`, as Show() does not search nested sizers by
// default. A hidden item gives up its space only at the next layout, so the caller lays the panel
// out afterwards.
void showRow(wxSizer* sizer, wxWindow* checkBox, wxWindow* button, bool show) {
    sizer->Show(checkBox, show);
    sizer->Show(button, show);
}

}  // namespace

wxSizer* buildAudioModeGroup() {
    Window& w = window();
    w.audioModeSb = new wxStaticBox(w.appPanel, wxID_ANY, _("Audio Mode"), wxDefaultPosition, wxDefaultSize, 0,
                                    "audioModeSb");
    auto* groupSizer = new wxStaticBoxSizer(w.audioModeSb, wxVERTICAL);

    w.audioModeUpperPanel = new wxPanel(w.audioModeSb, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                        "audioModeUpperPanel");
    // The first row takes the radio buttons and the second the state boxes, in the order they are
    // added. Column proportions 1, 1 and 2 share out the spare width: of 80 extra pixels the
    // columns get 20, 20 and 40.
    auto* upper = new wxFlexGridSizer(2, 3, 0, 0);
    upper->AddGrowableRow(0, 1);
    upper->AddGrowableRow(1, 1);
    upper->AddGrowableCol(0, 1);
    upper->AddGrowableCol(1, 1);
    upper->AddGrowableCol(2, 2);
    // wxRB_GROUP starts a group that the next two buttons join because they lack the flag, so
    // picking one clears the others. This button must stay the first one created.
    w.audioModeHighQualityRadioButton =
        new wxRadioButton(w.audioModeUpperPanel, wxID_ANY, _("High Quality (one-to-one)"), wxDefaultPosition,
                          wxDefaultSize, wxRB_GROUP, wxDefaultValidator, "audioModeHighQualityRadioButton");
    w.audioModeGamingRadioButton =
        new wxRadioButton(w.audioModeUpperPanel, wxID_ANY, _("Gaming (one-to-one)"), wxDefaultPosition,
                          wxDefaultSize, 0, wxDefaultValidator, "audioModeGamingRadioButton");
    w.audioModeBroadcastRadioButton =
        new wxRadioButton(w.audioModeUpperPanel, wxID_ANY, _("Broadcast"), wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "audioModeBroadcastRadioButton");
    upper->Add(w.audioModeHighQualityRadioButton, 0, wxEXPAND | wxALL, 4);
    upper->Add(w.audioModeGamingRadioButton, 0, wxEXPAND | wxALL, 4);
    upper->Add(w.audioModeBroadcastRadioButton, 0, wxEXPAND | wxALL, 4);
    upper->Add(stateBox(w.audioModeUpperPanel, _("Dongle State"), "dongleStateSb", w.dongleStateSb,
                        _("Initializing"), "dongleStateText", w.dongleStateText),
               0, wxEXPAND | wxALL, 4);
    upper->Add(stateBox(w.audioModeUpperPanel, _("LE Audio State"), "leaStateSb", w.leaStateSb, _("Disconnected"),
                        "leaStateText", w.leaStateText),
               0, wxEXPAND | wxALL, 4);
    upper->Add(stateBox(w.audioModeUpperPanel, _("Codec in Use"), "codecInUseSb", w.codecInUseSb, codecStr()[0],
                        "codecInUseText", w.codecInUseText),
               0, wxEXPAND | wxALL, 4);
    w.audioModeUpperPanel->SetSizer(upper);
    // Radio button events are command events and travel up to the parent, so one binding on the
    // panel serves all three.
    w.audioModeUpperPanel->Bind(wxEVT_RADIOBUTTON, audio_mode_sel);

    w.audioModeLowerPanel = new wxPanel(w.audioModeSb, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                        "audioModeLowerPanel");
    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    createSwitch(SwitchKind::PreferLea, w.audioModeLowerPanel,
                 _("Prefer using LE audio for dual-mode devices") + " (" + _("Must be disabled for") + " " +
                     fromUtf8("aptX™ Lossless") + ")");
    lower->Add(w.preferLeaCheckBox, 1, wxEXPAND);
    lower->Add(w.preferLeButton, 0);
    w.audioModeLowerPanel->SetSizer(lower);

    groupSizer->Add(w.audioModeUpperPanel, 0, wxEXPAND);
    groupSizer->Add(w.audioModeLowerPanel, 0, wxEXPAND);
    return groupSizer;
}

void audio_mode_sel_set(int mode) {
    Window& w = window();
    switch (mode) {
        case 0:
            showRow(w.settingsSizer, w.aptxLosslessCheckBox, w.aptxLosslessEnableButton, true);
            showRow(w.settingsSizer, w.gattClientWithBroadcastCheckBox, w.gattClientWithBroadcastEnableButton, false);
            break;
        case 1:
            showRow(w.settingsSizer, w.aptxLosslessCheckBox, w.aptxLosslessEnableButton, false);
            showRow(w.settingsSizer, w.gattClientWithBroadcastCheckBox, w.gattClientWithBroadcastEnableButton, false);
            break;
        case 2:
            showRow(w.settingsSizer, w.aptxLosslessCheckBox, w.aptxLosslessEnableButton, false);
            showRow(w.settingsSizer, w.gattClientWithBroadcastCheckBox, w.gattClientWithBroadcastEnableButton, true);
            break;
        // A mode such as 7 leaves the rows alone but still enables the device group below, as 7 is
        // not 2.
        default:
            break;
    }
    relayout(w.settingsPanel);
    setEnabled(w.pairedDevicesSb, mode != 2);
}

void audio_mode_sel(wxCommandEvent& event) {
    Window& w = window();
    auto* source = dynamic_cast<wxRadioButton*>(event.GetEventObject());
    if (source == nullptr) return;
    // The mode is found by comparing the texts on the buttons themselves, so the match holds in
    // any language as long as the labels differ. A label that matches neither of the first two
    // counts as 2, broadcast.
    const wxString label = source->GetLabel();
    int mode = 2;
    if (label == w.audioModeHighQualityRadioButton->GetLabel()) {
        mode = 0;
    } else if (label == w.audioModeGamingRadioButton->GetLabel()) {
        mode = 1;
    }
    choose_audio_mode(mode);
}

void choose_audio_mode(int mode) {
    Window& w = window();
    wxRadioButton* buttons[] = {w.audioModeHighQualityRadioButton, w.audioModeGamingRadioButton,
                                w.audioModeBroadcastRadioButton};
    if (mode < 0 || mode > 2) return;
    // SetValue() raises no radio button event, so this does not lead back into audio_mode_sel().
    // After a click the button is already set; a direct caller relies on this line.
    buttons[mode]->SetValue(true);
    audio_mode_sel_set(mode);
    // Without a state machine the window still shows the mode, but nothing is requested.
    if (WrenStateMachine* sm = w.sm) sm->setAudioMode(mode);
}

void relayout_audio_mode_group() { relayout(window().audioModeUpperPanel); }

}  // namespace corvane::ui
