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
    if (index < 0 || index >= static_cast<int>(N)) return std::nullopt;
    return std::string(table[static_cast<std::size_t>(index)]);
}

bool carriesSignal(const CodecInUse& codec) { return (codec.codec == 6 || codec.codec == 10) && codec.rssi != 0; }

}  // namespace

std::optional<std::string> sourceStateText(int state) { return lookup(SOURCE_STATES, state); }
std::optional<std::string> leAudioStateText(int state) { return lookup(LE_AUDIO_STATES, state); }
std::string codecName(int codec) { return lookup(CODECS, codec).value_or("Unknown"); }

std::optional<int> codecRssiDbm(const CodecInUse& codec) {
    if (!carriesSignal(codec)) return std::nullopt;
    return -(256 - codec.rssi);
}

std::optional<int> codecRateKbps(const CodecInUse& codec) {
    if (!carriesSignal(codec)) return std::nullopt;
    return codec.rate;
}

void StatusCollector::applyDetected(bool flag, const std::optional<std::string>& port,
                                    const std::optional<std::string>& version) {
    status_.present = flag;
    if (flag) {
        status_.port = port;
        status_.version = version;
        status_.a2dpSink = version && version->rfind("AS", 0) == 0;
        status_.openFailure.reset();
    }
    changed("present");
}

void StatusCollector::deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) {
    if (onDetected_) onDetected_(flag, std::move(port), std::move(version));
}

void StatusCollector::audioModeInd(int mode) {
    status_.audioMode = mode;
    changed("audio-mode");
}

void StatusCollector::sourceStateInd(int state) {
    status_.sourceState = state;
    changed("dongle-state");
}

void StatusCollector::leAudioStateInd(int state) {
    status_.leAudioState = state;
    changed("le-audio-state");
}

void StatusCollector::broadcastModeInd(int state) {
    status_.broadcastMode = state;
    changed("broadcast");
}

void StatusCollector::preferLeaInd(int state) {
    status_.preferLea = state;
    changed("prefer-le-audio");
}

void StatusCollector::broadcastNameInd(const std::string& name) {
    status_.broadcastName = name;
    changed("broadcast-name");
}

void StatusCollector::audioCodecInUseInd(int codec, int rssi, int rate) {
    status_.codec = CodecInUse{codec, rssi, rate};
    changed("codec");
}

void StatusCollector::setFeatureBit(int bit, int enabled, const char* field) {
    const int f = status_.feature.value_or(0);
    status_.feature = enabled != 0 ? (f | bit) : (f & ~bit);
    changed(field);
}

void StatusCollector::ledEnabledInd(int enabled) { setFeatureBit(1, enabled, "led"); }
void StatusCollector::aptxLosslessEnabledInd(int enabled) { setFeatureBit(2, enabled, "aptx-lossless"); }
void StatusCollector::gattClientEnabledInd(int enabled) { setFeatureBit(4, enabled, "gatt-client"); }

void StatusCollector::openFailureInd(const std::optional<OpenFailure>& failure) {
    status_.openFailure = failure;
    changed("port");
}

void StatusCollector::recentDevicesInd(const std::vector<RecentDevice>& devices) {
    status_.devices = devices;
    changed("devices");
}

void StatusCollector::commandAnsweredInd(const std::string& header, bool ok) {
    if (onAnswer) onAnswer(header, ok);
}

void StatusCollector::changed(const char* field) {
    if (onChange) onChange(field);
}

}  // namespace corvane::ctl
