#include "stack_fixture.h"

#include <wx/listbox.h>
#include <wx/thread.h>

namespace corvane::test {

void GatedObserver::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
}

template <typename Call>
void GatedObserver::forward(Call call, const char* name) {
    // The window's handlers touch widgets: only the detection may come from the link thread.
    if (name != nullptr) {
        EXPECT_TRUE(wxIsMainThread()) << name << " called outside the GUI thread";
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_) call(windowObserver());
}

void GatedObserver::deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) {
    forward([&](WrenStateMachineDelegate& d) { d.deviceDetected(flag, port, version); }, nullptr);
}
void GatedObserver::audioModeInd(int mode) {
    forward([&](WrenStateMachineDelegate& d) { d.audioModeInd(mode); }, "audioModeInd");
}
void GatedObserver::sourceStateInd(int state) {
    forward([&](WrenStateMachineDelegate& d) { d.sourceStateInd(state); }, "sourceStateInd");
}
void GatedObserver::leAudioStateInd(int state) {
    forward([&](WrenStateMachineDelegate& d) { d.leAudioStateInd(state); }, "leAudioStateInd");
}
void GatedObserver::broadcastModeInd(int state) {
    forward([&](WrenStateMachineDelegate& d) { d.broadcastModeInd(state); }, "broadcastModeInd");
}
void GatedObserver::preferLeaInd(int state) {
    forward([&](WrenStateMachineDelegate& d) { d.preferLeaInd(state); }, "preferLeaInd");
}
void GatedObserver::broadcastNameInd(const std::string& name) {
    forward([&](WrenStateMachineDelegate& d) { d.broadcastNameInd(name); }, "broadcastNameInd");
}
void GatedObserver::pairedDevicesUpdateInd(const std::vector<std::string>& pairedDevices) {
    forward([&](WrenStateMachineDelegate& d) { d.pairedDevicesUpdateInd(pairedDevices); }, "pairedDevicesUpdateInd");
}
void GatedObserver::audioCodecInUseInd(int codec, int rssi, int rate) {
    forward([&](WrenStateMachineDelegate& d) { d.audioCodecInUseInd(codec, rssi, rate); }, "audioCodecInUseInd");
}
void GatedObserver::ledEnabledInd(int enabled) {
    forward([&](WrenStateMachineDelegate& d) { d.ledEnabledInd(enabled); }, "ledEnabledInd");
}
void GatedObserver::aptxLosslessEnabledInd(int enabled) {
    forward([&](WrenStateMachineDelegate& d) { d.aptxLosslessEnabledInd(enabled); }, "aptxLosslessEnabledInd");
}
void GatedObserver::gattClientEnabledInd(int enabled) {
    forward([&](WrenStateMachineDelegate& d) { d.gattClientEnabledInd(enabled); }, "gattClientEnabledInd");
}
void GatedObserver::openFailureInd(const std::optional<OpenFailure>& failure) {
    forward([&](WrenStateMachineDelegate& d) { d.openFailureInd(failure); }, "openFailureInd");
}

void StackTest::startStack(sim::DongleState state) {
    buildWindow();
    const std::size_t devices = state.devices.size();
    sim = std::make_unique<sim::DongleSim>(state);
    sim->setLogSink({});
    sim->start();
    facility = new PtyFacility;
    facility->registerPort("ttyACM0", "USB VID:PID=0A12:4007 SER=QTX748-0001 LOCATION=1-1", sim->slavePath());
    gate = new GatedObserver;
    // One poster for the window and the state machine, as in the application.
    smPoster = poster.get();
    sm = new WrenStateMachine(*gate, *smPoster, *facility);
    attachStateMachine(sm);
    sm->start();
    // The bring-up ends with the codec query; the device list follows the connection.
    ASSERT_TRUE(pumpUntil([&] { return sm->state() == WrenStateMachine::CONNECTED; }));
    ASSERT_TRUE(drain(*smPoster));
    ASSERT_TRUE(pumpUntil([&] { return w().pairedDeviceListbox->GetCount() == devices; }));
    ASSERT_TRUE(drain(*smPoster));
}

void StackTest::TearDown() {
    if (gate != nullptr) gate->close();
    if (facility != nullptr) facility->clearPorts();
    WindowTest::TearDown();
    if (smPoster != nullptr) {
        // The machine's link thread posts through it for as long as the process runs.
        smPoster->close();
        static_cast<void>(poster.release());
    }
    sim.reset();
}

std::vector<std::string> StackTest::commandsFrom(std::size_t from) const {
    const std::vector<std::string> all = sim->commands();
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<std::string>{};
}

bool StackTest::received(const std::string& line, std::size_t from) const {
    bool found = false;
    pumpUntil([&] {
        found = sim->waitForCommand(line, std::chrono::milliseconds(0), from);
        return found;
    });
    return found;
}

std::vector<std::string> StackTest::sentBy(std::size_t from) {
    // The state machine confirms one command at a time: let the action's
    // command be answered before the marker takes its place. A clear stays
    // the last command after its OK, until the list is fetched again.
    const auto answered = [this] {
        const MessagePtr last = sm->lastCmd();
        return last == nullptr || last->header == "CP";
    };
    EXPECT_TRUE(pumpUntil(answered));
    sm->getRecentlyUsedDevices();
    EXPECT_TRUE(received("BC:FN", from));
    EXPECT_TRUE(pumpUntil([&] { return sm->lastCmd() == nullptr; }));
    std::vector<std::string> sent = commandsFrom(from);
    // Drop the marker itself and what follows it.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == "BC:FN") {
            sent.resize(i);
            break;
        }
    }
    EXPECT_TRUE(drain(*smPoster));
    return sent;
}

}  // namespace corvane::test
