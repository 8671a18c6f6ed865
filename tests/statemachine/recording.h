#pragma once
// Test doubles for the state machine's two outward facilities: a post queue
// that the test drains itself, and an observer that records every call.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/post.h"
#include "tests/support/queue_poster.h"
#include "statemachine/wren_state_machine.h"
#include "statemachine/wren_state_machine_delegate.h"

namespace corvane::test {

// Queues posted tasks; the test thread plays the GUI thread by draining them.
using RecordingPoster = fakes::QueuePoster;

// Records each observer call as one text, e.g. "audioMode 1" or "pairedDevices [a,b]",
// together with the thread it ran on.
class RecordingDelegate : public WrenStateMachineDelegate {
public:
    struct Event {
        std::string text;
        std::thread::id thread;
    };

    // Runs inside deviceDetected (on the caller's thread) before it returns.
    std::function<void(bool flag)> onDeviceDetected;

    void deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) override {
        if (onDeviceDetected) onDeviceDetected(flag);
        record("deviceDetected " + std::to_string(flag) + " " + port.value_or("-") + " " + version.value_or("-"));
    }
    void audioModeInd(int mode) override { record("audioMode " + std::to_string(mode)); }
    void sourceStateInd(int state) override { record("sourceState " + std::to_string(state)); }
    void leAudioStateInd(int state) override { record("leAudioState " + std::to_string(state)); }
    void broadcastModeInd(int state) override { record("broadcastMode " + std::to_string(state)); }
    void preferLeaInd(int state) override { record("preferLea " + std::to_string(state)); }
    void broadcastNameInd(const std::string& name) override { record("broadcastName " + name); }
    void pairedDevicesUpdateInd(const std::vector<std::string>& devices) override {
        std::string text = "pairedDevices [";
        for (std::size_t i = 0; i < devices.size(); ++i) text += (i ? "," : "") + devices[i];
        record(text + "]");
    }
    void audioCodecInUseInd(int codec, int rssi, int rate) override {
        record("codec " + std::to_string(codec) + "," + std::to_string(rssi) + "," + std::to_string(rate));
    }
    void ledEnabledInd(int enabled) override { record("led " + std::to_string(enabled)); }
    void aptxLosslessEnabledInd(int enabled) override { record("aptx " + std::to_string(enabled)); }
    void gattClientEnabledInd(int enabled) override { record("gatt " + std::to_string(enabled)); }
    void openFailureInd(const std::optional<OpenFailure>& failure) override {
        if (!failure) return record("openFailure none");
        const char* kinds[] = {"permission denied", "in use", "other"};
        record(std::string("openFailure ") + kinds[static_cast<int>(failure->kind)] +
               (failure->group.empty() ? "" : " " + failure->group));
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.text);
        return out;
    }
    // The texts recorded since the last take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (std::size_t i = taken_; i < events_.size(); ++i) out.push_back(events_[i].text);
        taken_ = events_.size();
        return out;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& e : events()) n += e.text == text;
        return n;
    }
    // Waits up to `timeout` for `text` to be recorded `times` times in all.
    bool waitFor(const std::string& text, std::size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += e.text == text;
            return n >= times;
        });
    }

private:
    void record(std::string text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({std::move(text), std::this_thread::get_id()});
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t taken_ = 0;
};

// Every value the state machine caches, as one text:
// "am=1 lf=0 bm=5 bn=Stage ft=6 src=4 sink=0 dev=[Alpha,Beta]" (none for an unknown value).
inline std::string cacheText(const WrenStateMachine& sm) {
    const auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("none"); };
    std::string devices;
    for (const auto& d : sm.pairedDevices()) devices += (devices.empty() ? "" : ",") + d;
    return "am=" + opt(sm.audioMode()) + " lf=" + opt(sm.preferLea()) + " bm=" + opt(sm.broadcastMode()) +
           " bn=" + sm.broadcastName().value_or("none") + " ft=" + opt(sm.feature()) + " src=" + opt(sm.sourceState()) +
           " sink=" + std::to_string(sm.a2dpSink()) + " dev=[" + devices + "]";
}

// The last command as written, without CR LF, or "none".
inline std::string lastCmdText(const WrenStateMachine& sm) {
    auto cmd = sm.lastCmd();
    if (!cmd) return "none";
    return cmd->bytes.substr(0, cmd->bytes.size() - 2);
}

}  // namespace corvane::test
