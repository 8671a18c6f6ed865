#pragma once
// The settings group: the LED, aptX Lossless and GATT client switches, the
// version panel and the explanation text.
#include <wx/sizer.h>

namespace corvane::ui {

// Builds `aboutSb` into `appPanel`; returns its sizer.
wxSizer* buildSettingsGroup();

}  // namespace corvane::ui
