#pragma once
// The audio mode group: the three mode radio buttons, the dongle, LE Audio
// and codec state texts, and the prefer-LE-audio switch.
#include <wx/sizer.h>

class wxCommandEvent;

namespace corvane::ui {

// Builds `audioModeSb` into `appPanel`; returns its sizer.
wxSizer* buildAudioModeGroup();

// Shows the settings rows of an audio mode (0 high quality: aptX Lossless;
// 1 gaming: neither; 2 broadcast: GATT client; other: unchanged), lays the
// settings group out again and enables the device group unless broadcasting.
void audio_mode_sel_set(int mode);

// The user picked a mode: show it at once and ask the dongle for it.
void audio_mode_sel(wxCommandEvent& event);

// Picks `mode` (0 to 2) as a click on its radio button does.
void choose_audio_mode(int mode);

// Lays the audio mode group out again after a state text changed.
void relayout_audio_mode_group();

}  // namespace corvane::ui
