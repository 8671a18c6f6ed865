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
    // Sends `command` and waits for the dongle's answer: done on OK; EXIT_REFUSED
    // on ER or when the dongle is gone; EXIT_NO_ANSWER when none comes in time.
    virtual Outcome send(const DongleCommand& command) = 0;
    // Tells every change (see changeLine() for the fields) as it happens, the
    // dongle going and coming back included, until `stop` is set.
    virtual void watch(const std::function<void(const std::string& field)>& onChange,
                       const std::atomic<bool>& stop) = 0;
    // Follows the running Corvane's diagnostic lines, each to `onLine`, until
    // `stop` is set or Corvane ends. Refused where there is no running Corvane.
    virtual Outcome followLog(const std::function<void(const std::string& line)>& onLine,
                              const std::atomic<bool>& stop) = 0;
};

// Why a dongle that is not there, or whose port could not be opened, cannot be used.
Outcome dongleNotUsable(const std::optional<OpenFailure>& failure);

}  // namespace corvane::ctl
