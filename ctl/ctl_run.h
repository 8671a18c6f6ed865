#pragma once
// Carries out one parsed command line against the dongle: every rule is
// checked before anything is sent, the outcome is printed (human text, or
// one JSON object with --json) and becomes the exit code.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "ctl/command_line.h"
#include "ctl/corvane_probe.h"
#include "ctl/dongle_service.h"
#include "ctl/secret_input.h"
#include "ctl/stop_signal.h"

namespace corvane::ctl {

struct RunContext {
    std::ostream& out;
    std::ostream& err;
    SecretInput& secret;
    CorvaneProbe& probe;
    // Makes the dongle, whose every wait is bounded by `timeout`; called only
    // once the command line and its values have been checked, and not at all
    // when they fail.
    std::function<std::unique_ptr<DongleService>(std::chrono::milliseconds timeout)> openDongle;
    // Stopped by the user's interrupt, or once standard output's reader has
    // gone; every wait ends then. The dongles openDongle makes wait on it too.
    StopSignal* stop = nullptr;
    // Called once by the verbs that follow (watch, log): from then on `stop` is
    // also stopped when standard output's reader has gone.
    std::function<void()> followOutput;
};

int runInvocation(Invocation invocation, RunContext& context);

// The value `set` was given, as it would be typed; empty for the key.
std::string valueText(const Invocation& invocation);

// The whole program: parses `args` (after the program's name) and runs them.
int ctlMain(const std::vector<std::string>& args, RunContext& context);

}  // namespace corvane::ctl
