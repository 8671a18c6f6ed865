#pragma once
// The dongle opened by corvanectl itself, while Corvane does not run: the
// link finds the port and claims it as it does for Corvane (no other program
// may open it meanwhile), the state machine brings the dongle up, and the
// port is let go when this object ends. Every wait is bounded by the time-out.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/platform.h"
#include "ctl/dongle_service.h"
#include "ctl/stop_signal.h"
#include "link/link_waits.h"
#include "statemachine/wren_state_machine.h"

namespace corvane::ctl {

class StandaloneDongle : public DongleService {
public:
    // `timeout`: how long each answer of the dongle, and the whole bring-up, may take.
    // `interrupt`, when given, ends every wait at once (the user's interrupt).
    StandaloneDongle(SerialFacility& facility, std::chrono::milliseconds timeout, Platform platform = hostPlatform(),
                     StopSignal* interrupt = nullptr);
    ~StandaloneDongle() override;  // ends the link and lets the port go
    StandaloneDongle(const StandaloneDongle&) = delete;
    StandaloneDongle& operator=(const StandaloneDongle&) = delete;

    Outcome open() override;
    const DongleStatus& status() const override { return collector_.status(); }
    Outcome send(const DongleCommand& command) override;
    bool watch(const std::function<void(const std::string& field)>& onChange, StopSignal& until) override;
    Outcome followLog(const std::function<void(const std::string& line)>& onLine, StopSignal& until) override;

private:
    // The state machine's posts, run on the thread that waits (this object's user).
    class TaskQueue : public PostFacility {
    public:
        void post(Task task) override;
        // Runs the tasks posted until `done` holds (checked after each) or `until` has passed.
        bool runUntil(std::chrono::steady_clock::time_point until, const std::function<bool()>& done);

    private:
        std::mutex mutex_;
        std::condition_variable posted_;
        std::deque<Task> tasks_;
    };
    // The system's waits, with a pause between two monitor passes that ending cuts short.
    class Waits : public SystemLinkWaits {
    public:
        void pause(std::chrono::milliseconds duration) override;
        void end();

    private:
        std::mutex mutex_;
        std::condition_variable ended_;
        bool end_ = false;
    };

    // Runs the posts until `done`, `until` or the user's interrupt; false when interrupted.
    bool runUntil(std::chrono::steady_clock::time_point until, const std::function<bool()>& done);
    bool interrupted() const { return interrupt_ != nullptr && interrupt_->stopped(); }
    void detected(bool flag, const std::optional<std::string>& port, const std::optional<std::string>& version);
    Outcome notUsable() const;
    void stopLink();

    std::chrono::milliseconds timeout_;
    StopSignal* interrupt_;
    TaskQueue queue_;
    Waits waits_;
    StatusCollector collector_;
    int detections_ = 0;  // deviceDetected(true) so far
    int losses_ = 0;      // deviceDetected(false) so far (one for each loss, not for each pass without a dongle)
    std::optional<bool> lastDetected_;  // link thread
    std::unique_ptr<WrenStateMachine> sm_;
    std::atomic<bool> stopping_{false};
    std::thread link_;
};

}  // namespace corvane::ctl
