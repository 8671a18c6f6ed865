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

#include <gtest/gtest.h>

#include "ctl/ctl_run.h"
#include "ctl/dongle_service.h"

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

// A dongle put in by a test: brought up with `given` as its status, taking
// every command (recorded in `sent`) with `answer`. With `unexpected` set it
// is one no case should reach: being made fails the test, and it refuses
// whatever it is asked, so that the case that went wrong is named instead of
// a crash.
class StandInDongle : public DongleService {
public:
    explicit StandInDongle(DongleStatus given = {}) : given_(std::move(given)) {}

    Outcome open() override { return opens; }
    const DongleStatus& status() const override { return given_; }
    Outcome send(const DongleCommand& command) override {
        sent.push_back(command);
        return answer;
    }
    bool watch(const std::function<void(const std::string&)>&, StopSignal&) override { return false; }
    Outcome followLog(const std::function<void(const std::string&)>&, StopSignal&) override {
        return {EXIT_REFUSED, "the stand-in dongle has no log"};
    }

    Outcome opens;
    Outcome answer;
    std::vector<DongleCommand> sent;

private:
    DongleStatus given_;
};

inline std::unique_ptr<DongleService> unexpectedDongle(std::chrono::milliseconds) {
    ADD_FAILURE() << "corvanectl opened a dongle";
    auto dongle = std::make_unique<StandInDongle>();
    dongle->opens = {EXIT_REFUSED, "the stand-in dongle refuses: no dongle was to be opened"};
    dongle->answer = dongle->opens;
    return dongle;
}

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
