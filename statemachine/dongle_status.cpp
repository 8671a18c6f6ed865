#include "statemachine/dongle_status.h"

namespace corvane {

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

}  // namespace corvane
