#pragma once
// The state machine's observer. Every call but deviceDetected is posted to
// the GUI thread; deviceDetected is called directly on the link thread and
// the state machine waits for it.
#include <optional>
#include <string>
#include <vector>

#include "link/serial_facility.h"

namespace corvane {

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
};

}  // namespace corvane
