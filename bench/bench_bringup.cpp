// Bring-up time: from the port's opening to the connected state, with the
// production link timings, over a pseudo-terminal against the simulated
// dongle, and with the latest-version check fetched over HTTPS from a local
// TLS site (throwaway CA) by the production client.
//
//   bench_bringup [runs]    prints one JSON object per run on standard output,
//                           after one for the process's first fetch
//
// Each run also counts the lines exchanged (queries written plus reply lines
// read, list entries included): each query waits for the reply before it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/diag.h"
#include "firmware/curl_https_client.h"
#include "firmware/dongle_identity.h"
#include "statemachine/wren_state_machine.h"
#include "tests/firmware/tls_test_site.h"
#include "tests/support/pty_facility.h"
#include "tools/sim/dongle_sim.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* PORT = "ttyACM0";
constexpr const char* HWID = "USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT=Brisco Dongle";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The observer calls other than the detection are posted to the GUI thread in
// the application; the window is not part of this figure, so they are dropped.
class DroppingPoster : public PostFacility {
public:
    void post(Task) override {}
};

// What the window's detection does on the link thread: the identity and the
// latest-version fetch, which the bring-up waits for.
class FetchingObserver : public WrenStateMachineDelegate {
public:
    FetchingObserver(HttpsClient& https, std::string siteUrl) : https_(https), siteUrl_(std::move(siteUrl)) {}

    void deviceDetected(bool flag, std::optional<std::string>, std::optional<std::string> version) override {
        if (!flag) return;
        const auto start = Clock::now();
        const DongleIdentity identity = identityFromVersion(version.value_or(""));
        latest = fetchLatestVersion(https_, siteUrl_, identity.a2dpSink);
        fetch = Clock::now() - start;
    }

    std::string latest;
    Clock::duration fetch{};

private:
    HttpsClient& https_;
    std::string siteUrl_;
};

// The state machine with two time stamps: the port reported open, and the
// first message after which the machine is connected.
class TimedStateMachine : public WrenStateMachine {
public:
    using WrenStateMachine::WrenStateMachine;

    void interfaceState(bool enabled, std::optional<std::string> port) override {
        if (enabled && !opened_) opened_ = Clock::now();
        WrenStateMachine::interfaceState(enabled, std::move(port));
    }
    void handleMessage(const MessagePtr& message) override {
        WrenStateMachine::handleMessage(message);
        if (!connected_ && state() == CONNECTED) {
            connected_ = Clock::now();
            done_ = true;
        }
    }

    bool done() const { return done_; }
    // Valid once done().
    Clock::duration bringUp() const { return *connected_ - *opened_; }

private:
    std::optional<Clock::time_point> opened_;
    std::optional<Clock::time_point> connected_;
    std::atomic<bool> done_{false};
};

struct RunResult {
    double bringUpMs = 0;
    double fetchMs = 0;
    std::size_t queries = 0;
    std::size_t replies = 0;
    std::string latest;
};

RunResult runOnce(HttpsClient& https, const std::string& siteUrl) {
    test::PtyFacility facility;
    sim::DongleSim dongle;
    std::atomic<std::size_t> replies{0};
    dongle.setLogSink([&replies](const std::string& line) {
        if (line.rfind("sim: -> ", 0) == 0) ++replies;
    });
    dongle.setPlugListener([&facility](const std::string& path) {
        if (path.empty()) {
            facility.unregisterPort(PORT);
        } else {
            facility.registerPort(PORT, HWID, path);
        }
    });
    dongle.start();

    FetchingObserver observer(https, siteUrl);
    DroppingPoster poster;
    TimedStateMachine sm(observer, poster, facility, LinkTimings{});
    std::atomic<bool> stop{false};
    std::thread link([&] {
        while (!stop) sm.link().runOnce();
    });

    const auto deadline = Clock::now() + 30s;
    while (!sm.done() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    RunResult r;
    const bool ok = sm.done();
    if (ok) {
        r.bringUpMs = ms(sm.bringUp());
        r.fetchMs = ms(observer.fetch);
        r.queries = dongle.commandCount();
        r.replies = replies;
        r.latest = observer.latest;
    }
    stop = true;
    sm.link().setSleep(true);  // ends the read loop at its next test
    link.join();
    dongle.stop();
    dongle.setPlugListener({});
    if (!ok) {
        std::fprintf(stderr, "bench_bringup: no connected state within 30 s\n");
        std::exit(1);
    }
    return r;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    using namespace corvane;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    diag::setSink([](std::string_view) {});  // the link's trace lines are not part of the figure

    fakes::TlsTestSite site;
    CurlHttpsClient https(site.caPath());
    const std::string siteUrl = site.httpsUrl("good");
    // One fetch first, so that the runs do not pay for the site's own start nor
    // for loading libcurl, which the application does at its first detection.
    const auto start = std::chrono::steady_clock::now();
    https.get(siteUrl + "/Dongle/QTX748/latest");
    std::printf("{\"first_fetch_ms\":%.3f}\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

    for (int i = 0; i < runs; ++i) {
        const bench::RunResult r = bench::runOnce(https, siteUrl);
        std::printf(
            "{\"bringup_ms\":%.3f,\"fetch_ms\":%.3f,\"queries\":%zu,\"replies\":%zu,\"lines\":%zu,"
            "\"latest\":\"%s\"}\n",
            r.bringUpMs, r.fetchMs, r.queries, r.replies, r.queries + r.replies, r.latest.c_str());
        std::fflush(stdout);
    }
    return 0;
}
