#pragma once
// corvanectl run in-process: its output captured, its key input, its probe
// for a running Corvane and its dongle put in by the test.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/ctl_run.h"

namespace corvane::ctl::test {

class GivenSecret : public SecretInput {
public:
    std::optional<std::string> readSecret(const std::string& /*prompt*/) override {
        ++reads;
        return line;
    }
    std::optional<std::string> line;
    int reads = 0;
};

class GivenProbe : public CorvaneProbe {
public:
    bool corvaneRuns() override { return runs; }
    bool runs = false;
};

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
    int dongleOpened = 0;  // how often the dongle was made
};

// Runs corvanectl with `args`; `makeDongle` is what openDongle returns.
inline Result runCtl(const std::vector<std::string>& args,
                     const std::function<std::unique_ptr<DongleService>(std::chrono::milliseconds)>& makeDongle, GivenSecret* secret = nullptr,
                     GivenProbe* probe = nullptr, StopSignal* stop = nullptr,
                     std::ostream* liveOut = nullptr) {
    GivenSecret noSecret;
    GivenProbe noProbe;
    std::ostringstream out, err;
    Result result;
    RunContext context{liveOut ? *liveOut : out, err, secret ? *secret : noSecret, probe ? *probe : noProbe, nullptr,
                       stop, {}};
    context.openDongle = [&](std::chrono::milliseconds timeout) {
        ++result.dongleOpened;
        return makeDongle(timeout);
    };
    result.exitCode = ctlMain(args, context);
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace corvane::ctl::test
