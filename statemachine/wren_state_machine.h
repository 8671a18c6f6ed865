#pragma once
// The model of the one attached dongle: brings it up with a chain of ten
// queries, follows its indications, carries the setting commands with their
// OK and ER confirmations, and reports everything to one observer.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/post.h"
#include "link/wren_interface.h"
#include "statemachine/command_queue.h"
#include "statemachine/wren_state_machine_delegate.h"

namespace corvane {

class WrenStateMachine : public WrenInterfaceDelegate {
public:
    static constexpr int INIT = -1;
    static constexpr int CONNECTED = 0;
    static constexpr const char* LINK_THREAD_NAME = "corvane-link";

    WrenStateMachine(WrenStateMachineDelegate& delegate, PostFacility& poster, SerialFacility& facility,
                     LinkTimings timings = {}, Platform platform = hostPlatform(),
                     LinkWaits& waits = systemLinkWaits());

    // Starts the link thread (detached, named LINK_THREAD_NAME) running run().
    void start();
    [[noreturn]] void run();
    void reset();

    // WrenInterfaceDelegate
    void interfaceState(bool enabled, std::optional<std::string> port) override;
    void handleMessage(const MessagePtr& message) override;
    void openFailure(std::optional<OpenFailure> failure) override;
    // The command in flight has had its time: settled as unanswered, and its setting read back.
    void deadlinePassed() override;

    // Setters: GUI thread; never wait for the dongle. Each queues its command
    // (CommandQueue), which goes out once the commands before it are settled;
    // one that cannot be sent is refused at once, and the window shown the
    // dongle's value again where it is known.
    //
    // The outcome of the next command a setter on this thread asks for goes
    // to `done`, posted as the observer's calls are: once, whether the dongle
    // answers, the command is refused at once, or no answer comes in time.
    void answerNextCommandTo(CommandDone done);
    // Whether a setter took the `done` given last; one that none took is forgotten.
    bool nextCommandTaken();

    void setAudioMode(int mode);
    void setPreferLea(bool enable);
    void setPublicBroadcast(bool enable);
    void setBroadcastHighQuality(bool enable);
    void setBroadcastEncrypt(bool enable);
    void setBroadcastName(const std::string& name);
    void setBroadcastKey(const std::string& key);
    void setNewPairing();
    void clearAllPairedDevices();
    void clearIndexedDevice(int index);
    void getRecentlyUsedDevices();
    void toggleConnection(int index);
    void enableLed(int onOff);
    void enableAptxLossless(int onOff);
    void enableGattClient(int onOff);

    // Reads for the window and for tests (each takes the mutex).
    std::optional<int> sourceState() const;
    int state() const;
    std::optional<int> audioMode() const;
    std::optional<int> preferLea() const;
    std::optional<int> broadcastMode() const;
    std::optional<std::string> broadcastName() const;
    std::optional<int> feature() const;
    bool a2dpSink() const;
    std::vector<std::string> pairedDevices() const;
    std::vector<RecentDevice> recentDevices() const;  // the same list, with the addresses
    MessagePtr lastCmd() const;

    WrenInterface& link() { return inf_; }

private:
    // Take the mutex themselves.
    void setBroadcastBit(int bit, bool enable, const char* trace);
    void setFeatureBit(int bit, bool on);
    // Queues a setter's command, or refuses it with `why` when there is one:
    // `cmd` (as it would be sent now) tells what the window is shown again.
    void ask(std::optional<std::string> why, MessagePtr cmd, CommandQueue::Make make);

    // The window's fields that an indication sets, for postLatest: the
    // observer's slot numbers.
    enum Field {
        AUDIO_MODE = 2,
        SOURCE_STATE = 3,
        LE_AUDIO_STATE = 4,
        BROADCAST_MODE = 5,
        PREFER_LEA = 6,
        BROADCAST_NAME = 7,
        CODEC = 9,
        LED = 10,
        APTX_LOSSLESS = 11,
        GATT_CLIENT = 12,
    };

    // Expect mutex_ held.
    // A bring-up query: recorded as lastCmd, written, and its answer awaited.
    void send(MessagePtr cmd);
    // Why a setter that needs the connected state cannot send now, if it cannot.
    std::optional<std::string> notConnected() const;
    // The `done` handed to answerNextCommandTo() on this thread, taken; empty when none.
    CommandDone takeDone();
    void queue(CommandQueue::Waiting command);
    // The device-list query as a command: the list is emptied when it goes out.
    CommandQueue::Make refreshFrame();
    // Whether an OK or ER answers the command in flight (a query is answered by data).
    bool answersInFlight();
    // Sends what waits, one command, while the dongle is connected and nothing is in flight.
    void pump();
    // Posts `result` to `done`, when there is one.
    void tell(const CommandDone& done, CommandResult result);
    // Posts the values the dongle has for what `cmd` would have changed (ER's reports).
    void revert(const WrenMessage& cmd);
    // The command in flight has been answered (OK or ER) or its read-back has: the next goes out.
    void settled(CommandResult result);
    // Every command in flight or waiting ends: the dongle has gone, or the machine starts anew.
    void dropCommands();
    // A read-back answer in the connected state: true when it was the one awaited.
    bool takeReadBack(const MessagePtr& message);
    void getRecentlyUsedDevicesLocked();
    // Every call is posted. The device list and the values an ER restores go
    // with post(), and each of them is shown; a value the dongle reports goes
    // with postLatest(), and the window may skip it for a newer one of the
    // same field that was posted before it could be shown.
    void post(std::function<void(WrenStateMachineDelegate&)> call);
    void postLatest(Field field, std::function<void(WrenStateMachineDelegate&)> call);
    void postDeviceList();  // posts a copy of pairedDevices_ (names, and names with addresses)
    void postAnswer(bool ok);  // commandAnsweredInd for lastCmd_
    // `latest`: posted with postLatest() (reported values), else with post() (restored ones).
    void featureFanOut(int f, bool latest);
    // Releases the lock around deviceDetected and takes it again.
    void handleInit(const MessagePtr& message, std::unique_lock<std::mutex>& lock);
    void handleConnected(const MessagePtr& message);
    void handleOk();
    void handleEr();

    mutable std::mutex mutex_;
    int state_ = INIT;
    MessagePtr lastCmd_;
    WrenStateMachineDelegate& delegate_;
    PostFacility& poster_;
    std::optional<std::variant<int, std::string>> pendingCmdPara_;
    std::optional<int> audioMode_;
    std::optional<int> preferLea_;
    std::optional<int> broadcastMode_;
    std::optional<std::string> broadcastName_;
    std::vector<RecentDevice> pairedDevices_;
    std::optional<int> sourceState_;
    bool a2dpSink_ = false;
    std::optional<int> feature_;
    CommandQueue commands_;
    const std::chrono::milliseconds commandTimeout_;
    // What answerNextCommandTo() was given, and on which thread.
    std::optional<CommandDone> nextDone_;
    std::thread::id nextDoneThread_;
    bool nextDoneTaken_ = false;
    WrenInterface inf_;  // last: built after the fields it reports into
};

}  // namespace corvane
