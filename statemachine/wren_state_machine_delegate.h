#pragma once
// The state machine's observer. Every call but deviceDetected is posted to
// the GUI thread; deviceDetected is called directly on the link thread and
// the state machine waits for it.
#include <optional>
#include <string>
#include <vector>

#include "link/serial_facility.h"

namespace corvane {

// One entry of the dongle's list of recently used devices, as an FN line carries it.
struct RecentDevice {
    std::string name;
    std::string address;  // the 12 hexadecimal characters of its Bluetooth address

    bool operator==(const RecentDevice&) const = default;
};

class WrenStateMachineDelegate {
public:
    virtual ~WrenStateMachineDelegate() = default;
    virtual void deviceDetected(bool /*flag*/, std::optional<std::string> /*port*/,
                                std::optional<std::string> /*version*/ = std::nullopt) {}
    virtual void audioModeInd(int /*mode*/) {}
    virtual void sourceStateInd(int /*state*/) {}
    virtual void leAudioStateInd(int /*state*/) {}
    virtual void broadcastModeInd(int /*state*/) {}
    virtual void preferLeaInd(int /*state*/) {}
    virtual void broadcastNameInd(const std::string& /*name*/) {}
    virtual void pairedDevicesUpdateInd(const std::vector<std::string>& /*pairedDevices*/) {}
    virtual void audioCodecInUseInd(int /*codec*/, int /*rssi*/, int /*rate*/) {}
    virtual void ledEnabledInd(int /*enabled*/) {}
    virtual void aptxLosslessEnabledInd(int /*enabled*/) {}
    virtual void gattClientEnabledInd(int /*enabled*/) {}
    // Why the dongle's port, listed, cannot be opened; nothing once it has
    // opened or is no longer listed. Posted, and only when it changes.
    virtual void openFailureInd(const std::optional<OpenFailure>& /*failure*/) {}
    // The device list again, each name with its address; posted together with
    // pairedDevicesUpdateInd, from the same copy.
    virtual void recentDevicesInd(const std::vector<RecentDevice>& /*devices*/) {}
    // The dongle's OK (`ok`) or ER in the connected state, and the header of
    // the command it was taken to answer (empty when none was outstanding).
    // Posted after what the answer itself posts (a revert, or the empty list).
    virtual void commandAnsweredInd(const std::string& /*header*/, bool /*ok*/) {}
};

}  // namespace corvane
