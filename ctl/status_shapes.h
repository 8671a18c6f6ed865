#pragma once
// The dongle's status as corvanectl prints it: human text, the JSON object,
// and waybar's custom-module object. The shapes are documented in the manual
// page; every key is always there, an unknown value is null.
#include <string>

#include <nlohmann/json.hpp>

#include "ctl/dongle_status.h"

namespace corvane::ctl {

// {"present", "port", "version", "firmware_version", "variant", "a2dp_sink",
//  "dongle_state", "le_audio_state", "codec": {"name", "rate_kbps", "rssi_dbm"},
//  "settings": {<each setting but the key>}, "devices": [{"position", "address", "name"}],
//  "latest_firmware"}
nlohmann::json statusJson(const DongleStatus& status);
nlohmann::json devicesJson(const DongleStatus& status);

// The codec as one text: "aptX Adaptive @ 420 kbps -60 dBm", "SBC"; nullopt while unknown.
std::optional<std::string> codecText(const DongleStatus& status);

std::string statusText(const DongleStatus& status);
std::string devicesText(const DongleStatus& status);

// The line `watch` prints for a change of `field` (a setting's name, "codec",
// "dongle-state", "le-audio-state", "devices", "present").
std::string changeLine(const DongleStatus& status, const std::string& field);

// {"text", "tooltip", "class"} for a waybar custom module (return-type json).
nlohmann::json waybarJson(const DongleStatus& status);

}  // namespace corvane::ctl
