// corvanectl: the dongle from scripts, status bars and key bindings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "base/diag.h"
#include "channel/channel_client.h"
#include "ctl/console.h"
#include "ctl/corvane_dongle.h"
#include "ctl/ctl_run.h"
#include "ctl/standalone_dongle.h"
#include "link/system_serial_facility.h"

namespace {

// Lives until the process ends: the interrupt's thread may use it to the last.
corvane::ctl::StopSignal stopRequested;

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    using namespace std::chrono_literals;
    const std::vector<std::string> args = ctl::programArguments(argc, argv);
    std::ostream& out = ctl::standardOutput();
    std::ostream& err = ctl::standardError();

    // The link's diagnostic lines go to standard error with --trace, and nowhere otherwise:
    // standard output carries only what the verb prints.
    bool trace = false;
    for (const auto& arg : args) trace = trace || arg == "--trace";
    diag::setSink(trace ? diag::Sink([&err](std::string_view line) { err << line << '\n' << std::flush; })
                        : diag::Sink([](std::string_view) {}));

    ctl::stopOnInterrupt(stopRequested);

    std::unique_ptr<SerialFacility> facility = systemSerialFacility();
    ctl::TerminalSecretInput secret;
    secret.interruptedBy(&stopRequested);
    ctl::SystemCorvaneProbe probe;
    ctl::RunContext context{out, err, secret, probe, nullptr, &stopRequested, {}};
    context.followOutput = [] { ctl::stopWhenOutputCloses(stopRequested); };
    // Through the running Corvane when it runs (it holds the dongle and shows what changes),
    // else the port opened here. A Corvane that is starting is given a moment to listen.
    context.openDongle = [&](std::chrono::milliseconds timeout) -> std::unique_ptr<ctl::DongleService> {
        const auto until = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(timeout, 2s);
        for (;;) {
            if (std::unique_ptr<ChannelClient> client = connectToCorvane()) {
                return std::make_unique<ctl::CorvaneDongle>(std::move(client), [] { return connectToCorvane(); },
                                                            timeout, &stopRequested);
            }
            if (!probe.corvaneRuns() || std::chrono::steady_clock::now() >= until) break;
            if (stopRequested.waitFor(50ms)) break;
        }
        return std::make_unique<ctl::StandaloneDongle>(*facility, timeout, hostPlatform(), &stopRequested);
    };
    const int code = ctl::ctlMain(args, context);
    out.flush();
    err.flush();
    return code;
}
