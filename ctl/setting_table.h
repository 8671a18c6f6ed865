#pragma once
// The settings that `corvanectl set` changes: one row per setting the window
// offers, with the values it takes, the rules the window applies before it
// sends, and the state machine operation that sends it. The command line, its
// help, the status output and the JSON shapes are all made from this table.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ctl/dongle_status.h"
#include "protocol/broadcast_text.h"

namespace corvane {
class WrenStateMachine;
}

namespace corvane::ctl {

enum class ValueKind {
    Switch,  // "on" or "off"
    Choice,  // one of `choices`, by the dongle's number
    Name,    // the broadcast name: 1 to 30 bytes of UTF-8 text
    Key,     // the broadcast key: 1 to 16 bytes, read from standard input, never from the command line
};

struct SettingValue {
    int number = 0;    // Switch: 0 off, 1 on; Choice: the index into `choices`
    std::string text;  // Name and Key
};

struct SettingRow {
    const char* name;     // as typed after `set`, e.g. "audio-mode"
    const char* jsonKey;  // the same name in the JSON shapes, e.g. "audio_mode"
    const char* summary;  // one line for the help
    ValueKind kind;
    std::vector<const char*> choices;  // Choice: the values, by the dongle's number
    // The value the dongle has now, as `set` takes it; nullopt when unknown (and always for the key).
    std::function<std::optional<std::string>(const DongleStatus&)> current;
    // Why the value cannot be set on this dongle now (the window's rule), or nullopt.
    std::function<std::optional<std::string>(const DongleStatus&, const SettingValue&)> refusal;
    // Sends the value (a state machine setter).
    std::function<void(WrenStateMachine&, const SettingValue&)> apply;
    // The state machine sends nothing when the value is the one the dongle has.
    bool sendsOnlyChanges = false;
};

const std::vector<SettingRow>& settingTable();
const SettingRow* findSetting(const std::string& name);

// The values `row` takes, as the help shows them: "on|off", "high-quality|gaming|broadcast", "TEXT".
std::string valueSyntax(const SettingRow& row);

// Reads `text` as a value of `row`: the value, or the sentence that says what is wrong with it.
std::variant<SettingValue, std::string> parseSettingValue(const SettingRow& row, const std::string& text);

// The window's rule of the broadcast name and key (validBroadcastText).
// Nullopt when `text` keeps it, else why not.
std::optional<std::string> textRuleBroken(const std::string& what, const std::string& text, std::size_t limit);

// The device list is not in use while the dongle broadcasts (the window
// disables it then), except on the A2DP-sink variant, whose mode is fixed.
std::optional<std::string> deviceListRefusal(const DongleStatus& status);

}  // namespace corvane::ctl
