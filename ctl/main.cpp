// corvanectl: the dongle from scripts, status bars and key bindings.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "base/diag.h"
#include "ctl/ctl_run.h"
#include "ctl/standalone_dongle.h"
#include "link/system_serial_facility.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested = true; }

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    std::vector<std::string> args(argv + 1, argv + argc);

    // The link's diagnostic lines go to standard error with --trace, and nowhere otherwise:
    // standard output carries only what the verb prints.
    bool trace = false;
    for (const auto& arg : args) trace = trace || arg == "--trace";
    diag::setSink(trace ? diag::Sink([](std::string_view line) { std::cerr << line << '\n' << std::flush; })
                        : diag::Sink([](std::string_view) {}));

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that goes away ends a watch through the failed write
#endif

    std::unique_ptr<SerialFacility> facility = systemSerialFacility();
    ctl::TerminalSecretInput secret;
    ctl::SystemCorvaneProbe probe;
    ctl::RunContext context{std::cout, std::cerr, secret, probe, nullptr, &stopRequested};
    context.openDongle = [&](std::chrono::milliseconds timeout) -> std::unique_ptr<ctl::DongleService> {
        return std::make_unique<ctl::StandaloneDongle>(*facility, timeout);
    };
    return ctl::ctlMain(args, context);
}
