/*
 * Keeps the display texts in one static set of tables, filled by buildTextTables from the constant
 * keys below and handed out by reference. Before that call the entries are empty strings, so
 * codecText gives an empty name for a valid codec. Building again overwrites the entries in place,
 * so references already handed out stay valid and show the new texts.
 */
#include "ui/text_tables.h"

#include <wx/intl.h>

#include "ui/app_frame.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

// Catalogue keys, looked up when the tables are built.
const char* const SOURCE_STATE_KEYS[12] = {
    wxTRANSLATE("Initializing"),    wxTRANSLATE("Idle"),           wxTRANSLATE("Pairing"),
    wxTRANSLATE("Connecting"),      wxTRANSLATE("Connected"),      wxTRANSLATE("Audio starting"),
    wxTRANSLATE("Audio streaming"), wxTRANSLATE("Audio stopping"), wxTRANSLATE("Disconnecting"),
    wxTRANSLATE("Voice starting"),  wxTRANSLATE("Voice streaming"), wxTRANSLATE("Voice stopping"),
};

// The position is the state number: entry 3, "Unicast streaming", becomes leaStateStr()[3].
const char* const LEA_STATE_KEYS[7] = {
    wxTRANSLATE("Disconnected"),       wxTRANSLATE("Connected"),           wxTRANSLATE("Unicast starting"),
    wxTRANSLATE("Unicast streaming"),  wxTRANSLATE("Broadcast starting"),  wxTRANSLATE("Broadcast streaming"),
    wxTRANSLATE("Streaming stopping"),
};

// Indexed by the codec number of the AC message.
const char* const CODEC_NAMES[12] = {
    "None", "CVSD", "mSBC/WBS", "SBC", "aptX™", "aptX™ HD", "aptX™ Adaptive", "LC3",
    "aptX™ Adaptive", "aptX™ Lite", "aptX™ Lossless", "aptX™ Voice",
};

struct Tables {
    bool built = false;
    std::array<wxString, 12> sourceState;
    std::array<wxString, 7> leaState;
    std::array<wxString, 12> codec;
};

// Created on first use, so it does not depend on the order in which static objects are
// initialised.
Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace

const std::array<wxString, 12>& sourceStateStr() { return tables().sourceState; }
const std::array<wxString, 7>& leaStateStr() { return tables().leaState; }
const std::array<wxString, 12>& codecStr() { return tables().codec; }
bool textTablesBuilt() { return tables().built; }

wxString codecText(int codec, int rssi, int rate) {
    // Checked at both ends before indexing: -1 and 12 both give "Unknown".
    if (codec < 0 || codec >= static_cast<int>(codecStr().size())) return _("Unknown");
    wxString text = codecStr()[codec];
    if ((codec == 6 || codec == 10) && rssi != 0) {
        // The RSSI comes as an unsigned byte holding a negative number, so 200 stands for 200 -
        // 256 = -56. The minus sign is written as text: rate 860 and rssi 200 give " @ 860Kbps
        // RSSI -56dBm".
        text << " @ " << rate << "Kbps " << _("RSSI") << " -" << (256 - rssi) << "dBm";
    }
    return text;
}

void buildTextTables() {
    auto& t = tables();
    for (std::size_t i = 0; i < t.sourceState.size(); ++i) t.sourceState[i] = wxGetTranslation(SOURCE_STATE_KEYS[i]);
    for (std::size_t i = 0; i < t.leaState.size(); ++i) t.leaState[i] = wxGetTranslation(LEA_STATE_KEYS[i]);
    // Converted explicitly as UTF-8 because of the ™ sign, and not passed through the catalogue.
    for (std::size_t i = 0; i < t.codec.size(); ++i) t.codec[i] = fromUtf8(CODEC_NAMES[i]);
    t.built = true;
}

}  // namespace corvane::ui
