/*
 * Turns one DongleStatus into text, JSON and waybar output, and changes nothing in it. The helpers
 * at the top settle how an absent value looks: null in JSON, "unknown" in text. Settings come from
 * a walk over settingTable(), so a new row appears in both statusJson() and statusText() without a
 * change here, while a row of kind Key is skipped in both. waybarJson() takes its tooltip from
 * statusText(), which ends with devicesText(), so a change to either shows there too.
 */
#include "ctl/status_shapes.h"

#include "ctl/setting_table.h"
#include "firmware/dongle_identity.h"

namespace corvane::ctl {
namespace {

using nlohmann::json;

// Only absence gives null: a present 0, false or empty string is output as itself.
template <typename T>
json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

std::string orUnknown(const std::optional<std::string>& value) { return value.value_or("unknown"); }

// Pads to `width` bytes but never cuts: a head already that long gets no space after it, so the
// width must exceed the longest head.
std::string padded(std::string head, std::size_t width) {
    if (head.size() < width) head.resize(width, ' ');
    return head;
}

std::optional<std::string> sourceText(const DongleStatus& s) {
    return s.sourceState ? sourceStateText(*s.sourceState) : std::nullopt;
}

std::optional<std::string> leaText(const DongleStatus& s) {
    return s.leAudioState ? leAudioStateText(*s.leAudioState) : std::nullopt;
}

}  // namespace

std::optional<std::string> codecText(const DongleStatus& status) {
    if (!status.codec) return std::nullopt;
    std::string text = codecName(status.codec->codec);
    // The signal strength is read whenever there is a rate, so codecRssiDbm() must have a value in
    // every case where codecRateKbps() has one.
    if (auto rate = codecRateKbps(*status.codec)) {
        text += " @ " + std::to_string(*rate) + " kbps " + std::to_string(*codecRssiDbm(*status.codec)) + " dBm";
    }
    return text;
}

json statusJson(const DongleStatus& s) {
    json out;
    out["present"] = s.present;
    out["port"] = orNull(s.port);
    out["version"] = orNull(s.version);
    // The next three values are derived from the version string, so without it they are null
    // together, with their keys still written.
    if (s.version) {
        const DongleIdentity identity = identityFromVersion(*s.version);
        out["firmware_version"] = identity.firmwareVersion;
        out["variant"] = identity.variant.empty() ? json(nullptr) : json(identity.variant);
        out["a2dp_sink"] = identity.a2dpSink;
    } else {
        out["firmware_version"] = nullptr;
        out["variant"] = nullptr;
        out["a2dp_sink"] = nullptr;
    }
    out["dongle_state"] = orNull(sourceText(s));
    out["le_audio_state"] = orNull(leaText(s));
    if (s.codec) {
        out["codec"] = {{"name", codecName(s.codec->codec)},
                        {"rate_kbps", orNull(codecRateKbps(*s.codec))},
                        {"rssi_dbm", orNull(codecRssiDbm(*s.codec))}};
    } else {
        out["codec"] = nullptr;
    }
    // Made an object up front, so that it prints as {} and not as null if no row is added.
    json settings = json::object();
    for (const auto& row : settingTable()) {
        if (row.kind == ValueKind::Key) continue;  // never reported, never shown
        settings[row.jsonKey] = orNull(row.current(s));
    }
    out["settings"] = settings;
    out["devices"] = devicesJson(s);
    out["latest_firmware"] = orNull(s.latestFirmware);
    return out;
}

// Null means that the list is not known, [] that it is known to be empty.
json devicesJson(const DongleStatus& s) {
    if (!s.devices) return nullptr;
    json list = json::array();
    for (std::size_t i = 0; i < s.devices->size(); ++i) {
        const auto& d = (*s.devices)[i];
        list.push_back({{"position", i}, {"address", d.address}, {"name", d.name}});
    }
    return list;
}

std::string devicesText(const DongleStatus& s) {
    if (!s.devices) return "  (unknown)\n";
    if (s.devices->empty()) return "  (none)\n";
    std::string text;
    for (std::size_t i = 0; i < s.devices->size(); ++i) {
        const auto& d = (*s.devices)[i];
        text += "  " + padded(std::to_string(i), 4) + padded(d.address, 14) + d.name + "\n";
    }
    return text;
}

std::string statusText(const DongleStatus& s) {
    // "broadcast-encrypt:" takes 18 characters, which leaves one space before its value; a longer
    // setting name needs a larger width.
    constexpr std::size_t width = 19;
    std::string text;
    const auto line = [&](const std::string& head, const std::string& value) {
        text += padded(head + ":", width) + value + "\n";
    };
    line("dongle", s.present ? "present on " + orUnknown(s.port) : "not present");
    if (s.version) {
        const DongleIdentity identity = identityFromVersion(*s.version);
        line("version", *s.version + (identity.a2dpSink ? " (A2DP-sink variant)" : ""));
    } else {
        line("version", "unknown");
    }
    line("dongle-state", orUnknown(sourceText(s)));
    line("le-audio-state", orUnknown(leaText(s)));
    line("codec", orUnknown(codecText(s)));
    for (const auto& row : settingTable()) {
        if (row.kind == ValueKind::Key) continue;
        line(row.name, orUnknown(row.current(s)));
    }
    line("latest-firmware", orUnknown(s.latestFirmware));
    text += "devices:\n" + devicesText(s);
    return text;
}

std::string changeLine(const DongleStatus& s, const std::string& field) {
    if (field == "present") return s.present ? "dongle present on " + orUnknown(s.port) : "dongle not present";
    if (field == "dongle-state") return "dongle-state " + orUnknown(sourceText(s));
    if (field == "le-audio-state") return "le-audio-state " + orUnknown(leaText(s));
    if (field == "codec") return "codec " + orUnknown(codecText(s));
    // An unknown list prints like an empty one, as "devices []".
    if (field == "devices") {
        std::string names;
        for (const auto& d : s.devices.value_or(std::vector<RecentDevice>{})) names += (names.empty() ? "" : ", ") + d.name;
        return "devices [" + names + "]";
    }
    // One report stands for three settings: the result is three lines, with no line break after
    // the last. Each name must be a row of the table, since the found pointer is used directly.
    if (field == "broadcast") {
        std::string text;
        for (const char* name : {"broadcast-public", "broadcast-music", "broadcast-encrypt"}) {
            if (!text.empty()) text += '\n';
            text += name;
            text += ' ';
            text += orUnknown(findSetting(name)->current(s));
        }
        return text;
    }
    // The key's row never has a current value, so a change of it prints "unknown" and not the key.
    if (const SettingRow* row = findSetting(field)) return field + " " + orUnknown(row->current(s));
    return field;
}

json waybarJson(const DongleStatus& s) {
    json out;
    if (!s.present) {
        out["text"] = "no dongle";
        out["tooltip"] = "Brisco dongle: not present";
        out["class"] = "absent";
        return out;
    }
    // Relies on "audio-mode" being a row of the table; an unknown mode is left out together with
    // its separator.
    const auto mode = findSetting("audio-mode")->current(s);
    out["text"] = codecText(s).value_or("None") + (mode ? " · " + *mode : std::string());
    std::string tooltip = statusText(s);
    while (!tooltip.empty() && tooltip.back() == '\n') tooltip.pop_back();
    out["tooltip"] = tooltip;
    std::string cls = sourceText(s).value_or("unknown");
    // The class serves as one CSS class name, which cannot hold a space: "a b" becomes "a-b".
    for (char& c : cls) {
        if (c == ' ') c = '-';
    }
    out["class"] = cls;
    return out;
}

}  // namespace corvane::ctl
