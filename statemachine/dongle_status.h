#pragma once
// Everything the state machine has reported about the dongle, gathered in one
// value: what the bring-up and the indications told. Absent values are empty
// optionals; the broadcast key is not among them, since the dongle never
// reports it.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_facility.h"
#include "statemachine/wren_state_machine_delegate.h"

namespace corvane {

struct CodecInUse {
    int codec = 0;
    int rssi = 0;  // one byte; 0 when the dongle does not tell it
    int rate = 0;  // kbit/s; 0 when the dongle does not tell it

    bool operator==(const CodecInUse&) const = default;
};

struct DongleStatus {
    bool present = false;
    std::optional<std::string> port;
    std::optional<std::string> version;
    bool a2dpSink = false;
    std::optional<int> sourceState;
    std::optional<int> leAudioState;
    std::optional<CodecInUse> codec;
    std::optional<int> audioMode;
    std::optional<int> preferLea;
    std::optional<int> broadcastMode;
    std::optional<std::string> broadcastName;
    std::optional<int> feature;
    std::optional<std::vector<RecentDevice>> devices;
    std::optional<std::string> latestFirmware;  // the site's answer, when a check has been made
    std::optional<OpenFailure> openFailure;     // why the listed port could not be opened

    bool operator==(const DongleStatus&) const = default;
};

// Every field by name, unknown ones as "?": how a test failure or a trace shows a status.
std::ostream& operator<<(std::ostream& out, const DongleStatus& status);

// Fills a DongleStatus from the state machine's observer calls. Every call is
// expected on one thread (the one that drains the state machine's posts),
// except deviceDetected, which comes on the link thread and is handed to
// `onDetected` as it is (the owner posts it to that same thread).
class StatusCollector : public WrenStateMachineDelegate {
public:
    using DetectedHandler = std::function<void(bool flag, std::optional<std::string> port,
                                               std::optional<std::string> version)>;
    explicit StatusCollector(DetectedHandler onDetected) : onDetected_(std::move(onDetected)) {}

    DongleStatus& status() { return status_; }
    const DongleStatus& status() const { return status_; }
    // Applies a detection (on the draining thread).
    void applyDetected(bool flag, const std::optional<std::string>& port, const std::optional<std::string>& version);

    // Called after each change, with what changed ("led", "devices", ...);
    // and with each OK or ER.
    std::function<void(const std::string& field)> onChange;
    std::function<void(const std::string& header, bool ok)> onAnswer;

    void deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) override;
    void audioModeInd(int mode) override;
    void sourceStateInd(int state) override;
    void leAudioStateInd(int state) override;
    void broadcastModeInd(int state) override;
    void preferLeaInd(int state) override;
    void broadcastNameInd(const std::string& name) override;
    void audioCodecInUseInd(int codec, int rssi, int rate) override;
    void ledEnabledInd(int enabled) override;
    void aptxLosslessEnabledInd(int enabled) override;
    void gattClientEnabledInd(int enabled) override;
    void openFailureInd(const std::optional<OpenFailure>& failure) override;
    void recentDevicesInd(const std::vector<RecentDevice>& devices) override;
    void commandAnsweredInd(const std::string& header, bool ok) override;

private:
    void setFeatureBit(int bit, int enabled, const char* field);
    void changed(const char* field);

    DetectedHandler onDetected_;
    DongleStatus status_;
};

}  // namespace corvane
