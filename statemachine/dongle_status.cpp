/*
 * Gathers what the dongle reports into one status record and prints that record as a single line.
 * An indication that carries a value stores it in status_ first and then calls changed() with a
 * field name, so a listener that reads the record finds the new value there. Detection events and
 * command answers are instead handed to callbacks of their own.
 */
#include "statemachine/dongle_status.h"

#include <ostream>

namespace corvane {
namespace {

std::ostream& operator<<(std::ostream& out, const CodecInUse& codec) {
    return out << "codec " << codec.codec << " rssi " << codec.rssi << " rate " << codec.rate;
}

std::ostream& operator<<(std::ostream& out, const std::vector<RecentDevice>& devices) {
    out << "[";
    for (std::size_t i = 0; i < devices.size(); ++i) out << (i > 0 ? ", " : "") << devices[i].address << " " << devices[i].name;
    return out << "]";
}

std::ostream& operator<<(std::ostream& out, const OpenFailure& failure) {
    switch (failure.kind) {
        case OpenFailure::Kind::PermissionDenied: out << "permission denied (group " << failure.group << ")"; break;
        case OpenFailure::Kind::InUse: out << "in use"; break;
        case OpenFailure::Kind::Other: out << "other"; break;
    }
    // The holder is added whatever the kind, as in "in use by prog (pid 42)".
    if (failure.holder) out << " by " << failure.holder->program << " (pid " << failure.holder->pid << ")";
    return out;
}

// An absent value prints as "?", which keeps "not reported" apart from 0 or an empty list, printed
// as "[]". The printers above must stay declared before this template: they sit in an unnamed
// namespace, which argument-dependent lookup does not search, so only the lookup at this point
// finds them.
template <typename T>
void field(std::ostream& out, const char* name, const std::optional<T>& value) {
    out << ", " << name << ": ";
    if (value) {
        out << *value;
    } else {
        out << "?";
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DongleStatus& s) {
    out << "{present: " << (s.present ? "true" : "false");
    field(out, "port", s.port);
    field(out, "version", s.version);
    out << ", a2dpSink: " << (s.a2dpSink ? "true" : "false");
    field(out, "sourceState", s.sourceState);
    field(out, "leAudioState", s.leAudioState);
    field(out, "codec", s.codec);
    field(out, "audioMode", s.audioMode);
    field(out, "preferLea", s.preferLea);
    field(out, "broadcastMode", s.broadcastMode);
    field(out, "broadcastName", s.broadcastName);
    field(out, "feature", s.feature);
    field(out, "devices", s.devices);
    field(out, "latestFirmware", s.latestFirmware);
    field(out, "openFailure", s.openFailure);
    return out << "}";
}

void StatusCollector::applyDetected(bool flag, const std::optional<std::string>& port,
                                    const std::optional<std::string>& version) {
    status_.present = flag;
    // When the dongle goes, only the flag changes: port, version and the other fields keep their
    // last values.
    if (flag) {
        status_.port = port;
        status_.version = version;
        // Tests the start of the text only: "AS1" counts, "1AS" does not, and an absent version
        // gives false.
        status_.a2dpSink = version && version->rfind("AS", 0) == 0;
        status_.openFailure.reset();
    }
    changed("present");
}

// Leaves status_ alone; the record changes only when applyDetected() is called.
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

// The three values are stored together and reported as one change, so a listener does not see a
// new codec with an old rate.
void StatusCollector::audioCodecInUseInd(int codec, int rssi, int rate) {
    status_.codec = CodecInUse{codec, rssi, rate};
    changed("codec");
}

// Changes one bit and keeps the others: with feature 5, turning on bit 2 gives 7, and turning off
// bit 1 then gives 6. An absent feature counts as 0, so the first call makes the whole field
// present, with the other bits off.
void StatusCollector::setFeatureBit(int bit, int enabled, const char* field) {
    const int f = status_.feature.value_or(0);
    status_.feature = enabled != 0 ? (f | bit) : (f & ~bit);
    changed(field);
}

// The masks 1, 2 and 4 match the feature bits of WrenMsgFt.
void StatusCollector::ledEnabledInd(int enabled) { setFeatureBit(1, enabled, "led"); }
void StatusCollector::aptxLosslessEnabledInd(int enabled) { setFeatureBit(2, enabled, "aptx-lossless"); }
void StatusCollector::gattClientEnabledInd(int enabled) { setFeatureBit(4, enabled, "gatt-client"); }

// An absent failure clears the stored one and is reported as a change too.
void StatusCollector::openFailureInd(const std::optional<OpenFailure>& failure) {
    status_.openFailure = failure;
    changed("port");
}

// Replaces the whole list, so a device missing from the new one disappears.
void StatusCollector::recentDevicesInd(const std::vector<RecentDevice>& devices) {
    status_.devices = devices;
    changed("devices");
}

void StatusCollector::commandAnsweredInd(const std::string& header, bool ok) {
    if (onAnswer) onAnswer(header, ok);
}

// Old and new values are not compared, so a repeated value is reported again. Without a listener
// the record is still updated.
void StatusCollector::changed(const char* field) {
    if (onChange) onChange(field);
}

}  // namespace corvane
