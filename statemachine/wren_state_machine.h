#pragma once
// The model of the one attached dongle: brings it up with a chain of ten
// queries, follows its indications, carries the setting commands with their
// OK and ER confirmations, and reports everything to one observer.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/post.h"
#include "link/wren_interface.h"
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

    // Setters: GUI thread; never wait for the dongle.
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
    // Records cmd as lastCmd, then writes it; a command whose write failed
    // is undone as after its ER (the bring-up's queries are left to their
    // answer's time limit).
    void send(MessagePtr cmd);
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
    // Commands sent beside the chain during a bring-up whose OK or ER is still to come.
    int sideCommands_ = 0;
    WrenInterface inf_;  // last: built after the fields it reports into
};

}  // namespace corvane
