/*
 * Puts the dongle's state and codec numbers into words, and works out signal strength and rate for
 * the codecs that report them. A number is a position in its table, so reordering or inserting
 * entries changes what the dongle is said to be doing.
 */
#include "ctl/dongle_status.h"

#include <array>

namespace corvane::ctl {
namespace {

constexpr std::array<const char*, 12> SOURCE_STATES = {
    "initializing",  "idle",            "pairing",        "connecting",      "connected",       "audio starting",
    "audio streaming", "audio stopping", "disconnecting", "voice starting", "voice streaming", "voice stopping"};
constexpr std::array<const char*, 7> LE_AUDIO_STATES = {
    "disconnected",        "connected",           "unicast starting",  "unicast streaming",
    "broadcast starting", "broadcast streaming", "streaming stopping"};
constexpr std::array<const char*, 12> CODECS = {
    "None",          "CVSD",          "mSBC/WBS",   "SBC",           "aptX",       "aptX HD",
    "aptX Adaptive", "LC3",           "aptX Adaptive", "aptX Lite", "aptX Lossless", "aptX Voice"};

template <std::size_t N>
std::optional<std::string> lookup(const std::array<const char*, N>& table, int index) {
    // The range is checked while the index is still signed; a negative one would become huge in
    // the cast.
    if (index < 0 || index >= static_cast<int>(N)) return std::nullopt;
    return std::string(table[static_cast<std::size_t>(index)]);
}

// Codec 8 shares the name of codec 6 but is not counted here. An rssi of 0 means no reading, and
// then the rate is withheld too.
bool carriesSignal(const CodecInUse& codec) { return (codec.codec == 6 || codec.codec == 10) && codec.rssi != 0; }

}  // namespace

std::optional<std::string> sourceStateText(int state) { return lookup(SOURCE_STATES, state); }
std::optional<std::string> leAudioStateText(int state) { return lookup(LE_AUDIO_STATES, state); }
std::string codecName(int codec) { return lookup(CODECS, codec).value_or("Unknown"); }

std::optional<int> codecRssiDbm(const CodecInUse& codec) {
    if (!carriesSignal(codec)) return std::nullopt;
    // The byte holds a negative number in two's complement: 200 gives -(256 - 200) = -56 dBm.
    return -(256 - codec.rssi);
}

std::optional<int> codecRateKbps(const CodecInUse& codec) {
    if (!carriesSignal(codec)) return std::nullopt;
    return codec.rate;
}

}  // namespace corvane::ctl
