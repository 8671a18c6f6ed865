#pragma once
// The texts for the dongle's source state, LE Audio state and codec.
#include <array>

#include <wx/string.h>

namespace corvane::ui {

// Translated when built (buildTextTables()); the codec names are brand names
// and stay as they are in every language.
const std::array<wxString, 12>& sourceStateStr();
const std::array<wxString, 7>& leaStateStr();
const std::array<wxString, 12>& codecStr();

bool textTablesBuilt();

// The codec line: the codec's name, with bit rate and signal strength for
// aptX Adaptive (6) and aptX Lossless (10) when the dongle gives an RSSI.
wxString codecText(int codec, int rssi, int rate);

}  // namespace corvane::ui
