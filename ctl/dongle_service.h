#pragma once
// The dongle as corvanectl's verbs use it: brought up, read, sent one command
// at a time, watched. Standalone, corvanectl opens the port itself
// (StandaloneDongle); while Corvane runs, it asks Corvane (CorvaneDongle);
// tests put in their own.
#include <atomic>
#include <functional>
#include <string>

#include "ctl/dongle_status.h"
#include "ctl/exit_code.h"
#include "ctl/setting_table.h"
#include "ctl/stop_signal.h"
#include "statemachine/command_queue.h"

namespace corvane::ctl {

struct DongleCommand {
    enum class Kind { Setting, Toggle, Forget, ForgetAll, Pair };
    Kind kind = Kind::Setting;
    const SettingRow* setting = nullptr;  // Setting
    SettingValue value;                   // Setting
    int index = 0;                        // Toggle, Forget: the device's position
};

class DongleService {
public:
    virtual ~DongleService() = default;
    // Brings the dongle up. Done, or why not: no dongle or a port that cannot be
    // opened (EXIT_REFUSED), no answer in time (EXIT_NO_ANSWER).
    virtual Outcome open() = 0;
    virtual const DongleStatus& status() const = 0;
    // Whether this is the running Corvane's dongle (over its channel), not the port opened here.
    virtual bool followsCorvane() const { return false; }
    // Sends `command` and waits for the dongle's answer: done on OK; EXIT_REFUSED
    // on ER or when the dongle is gone; EXIT_NO_ANSWER when none comes in time.
    virtual Outcome send(const DongleCommand& command) = 0;
    // Tells every change (see changeLine() for the fields) as it happens, the
    // dongle going and coming back included, until `until` stops (true) or
    // what is followed ends (false: the running Corvane has gone). Waits
    // without waking while nothing happens.
    virtual bool watch(const std::function<void(const std::string& field)>& onChange, StopSignal& until) = 0;
    // Follows the running Corvane's diagnostic lines, each to `onLine`, until
    // `until` stops or Corvane ends. Refused where there is no running Corvane.
    virtual Outcome followLog(const std::function<void(const std::string& line)>& onLine, StopSignal& until) = 0;
};

// The exit code and sentence of a command's outcome as the state machine tells it.
Outcome commandOutcome(const CommandResult& result);

// A wait for the dongle that the user's interrupt ended: the dongle keeps its
// value when nothing was sent yet (EXIT_REFUSED), else its outcome is unknown.
Outcome interruptedOutcome(bool sent);

// Why a dongle that is not there, or whose port could not be opened, cannot be used.
Outcome dongleNotUsable(const std::optional<OpenFailure>& failure);

}  // namespace corvane::ctl
