#pragma once
// The window wired to a real state machine whose link talks over a
// pseudo-terminal to the dongle simulator.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "statemachine/wren_state_machine.h"
#include "support/pty_facility.h"
#include "tools/sim/dongle_sim.h"
#include "ui_fixture.h"

namespace corvane::test {

// Forwards to the window's observer until closed. The link thread of a state
// machine never ends, so each test's machine is cut off from later windows.
class GatedObserver : public WrenStateMachineDelegate {
public:
    void close();
    void deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) override;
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

private:
    // `name` is the callback's name, or null for one that may run on any thread.
    template <typename Call>
    void forward(Call call, const char* name);
    std::mutex mutex_;
    bool open_ = true;
};

class StackTest : public WindowTest {
protected:
    // Builds the window, starts the simulator with `state`, and the state
    // machine; returns once the bring-up has reached the window.
    void startStack(sim::DongleState state = {});
    void TearDown() override;

    // The commands the simulator received from position `from` on.
    std::vector<std::string> commandsFrom(std::size_t from) const;
    // Waits until the simulator has received `line` (from position `from` on).
    bool received(const std::string& line, std::size_t from = 0) const;
    // Waits for the action's command to be answered, then sends a harmless
    // query and waits for it: everything the action sent came before it.
    // Returns the commands the action sent.
    std::vector<std::string> sentBy(std::size_t from);

    std::unique_ptr<sim::DongleSim> sim;
    // Live as long as the process: the link thread keeps using them.
    PtyFacility* facility = nullptr;
    GatedObserver* gate = nullptr;
    WxPoster* smPoster = nullptr;  // the window's poster, kept once the test ends
    WrenStateMachine* sm = nullptr;
};

}  // namespace corvane::test
