#pragma once
// The window's observer of the state machine: shows what the dongle reports.
// Every callback but deviceDetected runs on the GUI thread; deviceDetected
// runs on the link thread and posts its window changes.
#include "statemachine/wren_state_machine_delegate.h"

namespace corvane::ui {

class WrenSmDelegate : public WrenStateMachineDelegate {
public:
    void deviceDetected(bool flag, std::optional<std::string> port,
                        std::optional<std::string> version = std::nullopt) override;
    void audioModeInd(int mode) override;
    void sourceStateInd(int state) override;
    void leAudioStateInd(int state) override;
    void broadcastModeInd(int state) override;
    void preferLeaInd(int state) override;
    void broadcastNameInd(const std::string& name) override;
    void pairedDevicesUpdateInd(const std::vector<std::string>& pairedDevices) override;
    void audioCodecInUseInd(int codec, int rssi, int rate) override;
    void ledEnabledInd(int enabled) override;
    void aptxLosslessEnabledInd(int enabled) override;
    void gattClientEnabledInd(int enabled) override;
    void openFailureInd(const std::optional<OpenFailure>& failure) override;
};

// Enables the settings while a dongle is connected and disables them while
// none is; does nothing while a firmware upgrade holds them.
void enable_settings_widgets(bool enable);

}  // namespace corvane::ui
