#pragma once
// The dongle's numbers as corvanectl names them, in English.
#include <optional>
#include <string>

#include "statemachine/dongle_status.h"

namespace corvane::ctl {

using corvane::CodecInUse;
using corvane::DongleStatus;
using corvane::StatusCollector;

// The texts of the dongle's numbers, in English; nullopt outside the tables.
std::optional<std::string> sourceStateText(int state);
std::optional<std::string> leAudioStateText(int state);
std::string codecName(int codec);
// -(256 - rssi) dBm for the codecs that carry it (6 and 10, with rssi not 0); else nullopt.
std::optional<int> codecRssiDbm(const CodecInUse& codec);
std::optional<int> codecRateKbps(const CodecInUse& codec);

}  // namespace corvane::ctl
