/*
 * Describes each setting as one row: its name, the values it accepts, how its present value is
 * read from the status, when it is refused and which state machine call sets it. Typed text
 * becomes a SettingValue through parseSettingValue(), and that value is what a row's refusal and
 * setter receive. The table is built once and shared, so a setting can be passed around as a
 * pointer to its row.
 */
#include "ctl/setting_table.h"

#include "statemachine/wren_state_machine.h"

namespace corvane::ctl {
namespace {

// These are also positions in the choices of the audio-mode row; 1, between them, is gaming.
constexpr int HIGH_QUALITY = 0;
constexpr int BROADCAST = 2;

// `bit` is a mask, not a position: with bits 5, mask 4 gives "on" and mask 2 gives "off". A byte
// the dongle has not reported stays nullopt rather than reading as "off".
std::optional<std::string> onOff(std::optional<int> bits, int bit) {
    if (!bits) return std::nullopt;
    return (*bits & bit) != 0 ? "on" : "off";
}

std::optional<std::string> noRule(const DongleStatus&, const SettingValue&) { return std::nullopt; }

// A switch of the feature byte that the window shows only in one audio mode.
std::optional<std::string> onlyInMode(const DongleStatus& status, int mode, const char* what, const char* modeName) {
    // An audio mode that is not known yet differs from every mode, so the setting is refused then
    // too.
    if (status.audioMode == mode) return std::nullopt;
    return std::string(what) + " can be set only in the " + modeName + " audio mode; set audio-mode " + modeName +
           " first";
}

SettingRow switchRow(const char* name, const char* jsonKey, const char* summary,
                     std::function<std::optional<std::string>(const DongleStatus&)> current,
                     std::function<void(WrenStateMachine&, bool)> set, bool sendsOnlyChanges = false,
                     std::function<std::optional<std::string>(const DongleStatus&, const SettingValue&)> refusal = noRule) {
    // "off" must stay before "on": the parsed number is the position in this list, and the setter
    // takes anything but 0 as on.
    return SettingRow{name,
                      jsonKey,
                      summary,
                      ValueKind::Switch,
                      {"off", "on"},
                      std::move(current),
                      std::move(refusal),
                      [set = std::move(set)](WrenStateMachine& sm, const SettingValue& v) { set(sm, v.number != 0); },
                      sendsOnlyChanges};
}

std::vector<SettingRow> makeTable() {
    std::vector<SettingRow> rows;
    // The order of the choices is the number handed to the setter: "gaming" is parsed to 1 and
    // becomes setAudioMode(1). The names array in the reader has to keep the same order, or a
    // value would read back as another one.
    rows.push_back(SettingRow{
        "audio-mode", "audio_mode", "the audio mode: high quality or gaming (one-to-one), or broadcast",
        ValueKind::Choice, {"high-quality", "gaming", "broadcast"},
        [](const DongleStatus& s) -> std::optional<std::string> {
            // A mode outside 0 to 2 reads as unknown, which also keeps the index inside the array.
            if (!s.audioMode || *s.audioMode < 0 || *s.audioMode > 2) return std::nullopt;
            static const char* names[] = {"high-quality", "gaming", "broadcast"};
            return names[*s.audioMode];
        },
        [](const DongleStatus& s, const SettingValue&) -> std::optional<std::string> {
            // On this variant every value is refused, even the mode it already has.
            if (!s.a2dpSink) return std::nullopt;
            return "this dongle is the A2DP-sink variant, whose audio mode is fixed; nothing was sent";
        },
        [](WrenStateMachine& sm, const SettingValue& v) { sm.setAudioMode(v.number); }});
    rows.push_back(switchRow(
        "prefer-le-audio", "prefer_le_audio", "prefer LE Audio for devices that can use both (off: prefer A2DP)",
        [](const DongleStatus& s) -> std::optional<std::string> {
            // This one is a number of its own, not a bit in a shared byte; anything other than 1
            // reads as "off".
            if (!s.preferLea) return std::nullopt;
            return *s.preferLea == 1 ? "on" : "off";
        },
        [](WrenStateMachine& sm, bool on) { sm.setPreferLea(on); }));
    // The three broadcast switches read one shared byte: 1 is encryption, 2 public, 4 music. A
    // value of 6 means public and music on, encryption off.
    rows.push_back(switchRow(
        "broadcast-public", "broadcast_public", "public broadcast (must be on for Auracast)",
        [](const DongleStatus& s) { return onOff(s.broadcastMode, 2); },
        [](WrenStateMachine& sm, bool on) { sm.setPublicBroadcast(on); }, true));
    rows.push_back(switchRow(
        "broadcast-music", "broadcast_music", "broadcast high-quality music (off: voice; must be off for Auracast)",
        [](const DongleStatus& s) { return onOff(s.broadcastMode, 4); },
        [](WrenStateMachine& sm, bool on) { sm.setBroadcastHighQuality(on); }, true));
    rows.push_back(switchRow(
        "broadcast-encrypt", "broadcast_encrypt", "encrypt the broadcast (set a broadcast key first)",
        [](const DongleStatus& s) { return onOff(s.broadcastMode, 1); },
        [](WrenStateMachine& sm, bool on) { sm.setBroadcastEncrypt(on); }, true));
    rows.push_back(SettingRow{
        "broadcast-name", "broadcast_name", "the broadcast name, 1 to 30 bytes of UTF-8", ValueKind::Name, {},
        [](const DongleStatus& s) { return s.broadcastName; }, noRule,
        [](WrenStateMachine& sm, const SettingValue& v) { sm.setBroadcastName(v.text); }});
    // The reader gives nullopt whatever the status holds, so the key cannot be shown through the
    // table.
    rows.push_back(SettingRow{
        "broadcast-key", "broadcast_key",
        "the broadcast key, 1 to 16 bytes, read from standard input or typed at a prompt (never shown)",
        ValueKind::Key, {}, [](const DongleStatus&) -> std::optional<std::string> { return std::nullopt; }, noRule,
        [](WrenStateMachine& sm, const SettingValue& v) { sm.setBroadcastKey(v.text); }});
    // The LED and the two switches after it share the feature byte, with masks 1, 2 and 4: a value
    // of 3 means LED and aptX Lossless on, GATT client off. The LED has no refusal and can be set
    // in any audio mode.
    rows.push_back(switchRow(
        "led", "led", "the dongle's LED", [](const DongleStatus& s) { return onOff(s.feature, 1); },
        [](WrenStateMachine& sm, bool on) { sm.enableLed(on ? 1 : 0); }));
    rows.push_back(switchRow(
        "aptx-lossless", "aptx_lossless", "aptX Lossless (in the high-quality audio mode)",
        [](const DongleStatus& s) { return onOff(s.feature, 2); },
        [](WrenStateMachine& sm, bool on) { sm.enableAptxLossless(on ? 1 : 0); }, false,
        [](const DongleStatus& s, const SettingValue&) {
            return onlyInMode(s, HIGH_QUALITY, "aptX Lossless", "high-quality");
        }));
    rows.push_back(switchRow(
        "gatt-client", "gatt_client", "the GATT client (in the broadcast audio mode)",
        [](const DongleStatus& s) { return onOff(s.feature, 4); },
        [](WrenStateMachine& sm, bool on) { sm.enableGattClient(on ? 1 : 0); }, false,
        [](const DongleStatus& s, const SettingValue&) { return onlyInMode(s, BROADCAST, "The GATT client", "broadcast"); }));
    return rows;
}

}  // namespace

// Built on the first call, which C++ makes safe between threads, and const from then on. Pointers
// to its rows, such as those findSetting() returns, therefore stay valid while the program runs.
const std::vector<SettingRow>& settingTable() {
    static const std::vector<SettingRow> table = makeTable();
    return table;
}

// The match is exact and case counts; an unknown name gives nullptr, which the caller has to
// check.
const SettingRow* findSetting(const std::string& name) {
    for (const auto& row : settingTable()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// Choices are joined in table order, so audio-mode gives "high-quality|gaming|broadcast".
std::string valueSyntax(const SettingRow& row) {
    switch (row.kind) {
        case ValueKind::Switch: return "on|off";
        case ValueKind::Choice: {
            std::string text;
            for (const char* choice : row.choices) {
                if (!text.empty()) text += '|';
                text += choice;
            }
            return text;
        }
        case ValueKind::Name: return "TEXT";
        case ValueKind::Key: return "(standard input)";
    }
    return "";
}

// The limit is in bytes, not characters: sixteen "é" are 32 bytes in UTF-8, too long for a limit
// of 30. The sentences give the length but never the text, because the text may be the key.
std::optional<std::string> textRuleBroken(const std::string& what, const std::string& text, std::size_t limit) {
    switch (broadcastTextFault(text, limit)) {
        case BroadcastTextFault::None: return std::nullopt;
        case BroadcastTextFault::Empty:
            return "the " + what + " is empty; give 1 to " + std::to_string(limit) + " bytes";
        case BroadcastTextFault::NotUtf8: return "the " + what + " is not valid UTF-8 text";
        case BroadcastTextFault::ControlCharacter:
            return "the " + what + " holds a control character; use printable text only";
        case BroadcastTextFault::TooLong:
            return "the " + what + " is " + std::to_string(text.size()) + " bytes long; the dongle takes at most " +
                   std::to_string(limit) + " bytes of UTF-8";
    }
    return std::nullopt;
}

std::variant<SettingValue, std::string> parseSettingValue(const SettingRow& row, const std::string& text) {
    switch (row.kind) {
        case ValueKind::Switch:
        case ValueKind::Choice:
            for (std::size_t i = 0; i < row.choices.size(); ++i) {
                // The position becomes the value, so "on" gives 1 for a switch. Case counts: "On"
                // is not accepted.
                if (text == row.choices[i]) return SettingValue{static_cast<int>(i), {}};
            }
            return "'" + text + "' is not a value of " + row.name + "; use " + valueSyntax(row);
        case ValueKind::Name:
            if (auto broken = textRuleBroken("broadcast name", text, BROADCAST_NAME_MAX_BYTES)) return *broken;
            return SettingValue{0, text};
        case ValueKind::Key:
            // Unlike a wrong switch or choice, a faulty key is not quoted back in the message.
            if (auto broken = textRuleBroken("broadcast key", text, BROADCAST_KEY_MAX_BYTES)) return *broken;
            return SettingValue{0, text};
    }
    return std::string("unknown value kind");
}

// The sink variant is let through whatever mode it reports. So is a mode that is not known yet,
// the opposite of onlyInMode(), which refuses then.
std::optional<std::string> deviceListRefusal(const DongleStatus& status) {
    if (status.a2dpSink || status.audioMode != BROADCAST) return std::nullopt;
    return "the device list is not in use in the broadcast audio mode; set audio-mode high-quality or gaming first";
}

}  // namespace corvane::ctl
