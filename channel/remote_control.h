#pragma once
// The running Corvane's side of corvanectl: it answers the channel's requests
// from what the state machine has reported, hands commands to the window to
// carry out as if the user had clicked, and tells watchers and log
// followers what happens.
//
// It stands between the state machine and the window's observer: every
// report goes to the window first, unchanged, and is then gathered here.
// Requests come on the channel's thread and are handled on the GUI thread
// (through the post facility), but for status, answered at once from the
// status as last gathered. A command is carried at once; the state machine
// sends it in its turn, and its own outcome is the client's answer.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/post.h"
#include "channel/single_instance.h"
#include "statemachine/dongle_status.h"
#include "statemachine/wren_state_machine.h"

namespace corvane {

// Carries a command in the window, as the user's action would.
class CommandCarrier {
public:
    virtual ~CommandCarrier() = default;
    // GUI thread. Nullopt once the command has gone to the state machine,
    // which tells `done` its outcome (posted, once); else the sentence that
    // says why the window cannot take it now, and `done` is never called.
    virtual std::optional<std::string> carry(const RemoteCommand& command, CommandDone done) = 0;
};

class RemoteControl : public WrenStateMachineDelegate {
public:
    // `window`, `poster` and `carrier` must outlive this object, which must
    // outlive the state machine's link thread.
    RemoteControl(WrenStateMachineDelegate& window, PostFacility& poster, CommandCarrier& carrier);

    // Any thread: handles `request` on the GUI thread, answering through `reply`.
    void handle(const ChannelRequest& request, std::shared_ptr<ChannelReply> reply);
    // Any thread: `line` to every client that follows the log. Never writes a diagnostic line.
    void logLine(std::string_view line);

    const DongleStatus& status() const { return collector_.status(); }
    // GUI thread: the latest firmware version the maker's site named.
    void setLatestFirmware(const std::string& version);

    // The state machine whose confirmed settings are read after each OK: it
    // tells no indication for a value the dongle took on a command, whether
    // corvanectl's or the user's in the window. Before its link starts.
    void attach(const WrenStateMachine& stateMachine) { stateMachine_ = &stateMachine; }

    // WrenStateMachineDelegate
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
    void recentDevicesInd(const std::vector<RecentDevice>& devices) override;
    void commandAnsweredInd(const std::string& header, bool ok) override;

private:
    void handleOnGui(const ChannelRequest& request, const std::shared_ptr<ChannelReply>& reply);
    void changed(const std::string& field);
    void readConfirmed();
    static void finish(ChannelReply& reply, int exitCode, const std::string& error);

    WrenStateMachineDelegate& window_;
    PostFacility& poster_;
    CommandCarrier& carrier_;
    const WrenStateMachine* stateMachine_ = nullptr;

    // GUI thread.
    StatusCollector collector_;
    std::vector<std::shared_ptr<ChannelReply>> watchers_;

    // Link thread: the detection told last, so that a pass that finds what
    // the one before found posts nothing.
    std::mutex detectedMutex_;
    std::optional<std::tuple<bool, std::optional<std::string>, std::optional<std::string>>> lastDetected_;

    // The status as the GUI thread last gathered it, for status requests,
    // which are answered on the channel's thread without waking the GUI.
    std::mutex snapshotMutex_;
    DongleStatus snapshot_;

    // Any thread.
    std::mutex logMutex_;
    std::vector<std::shared_ptr<ChannelReply>> logFollowers_;
};

}  // namespace corvane
