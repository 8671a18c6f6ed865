// Indication to screen: from the simulated dongle writing an ST or AC line to
// the window's label showing it, through the whole production path: the link
// waiting on the port, the parser, the state machine, the post to the GUI
// thread, and the window's handler.
//
//   bench_indication [count] [pace_ms]     (under a display; prints one JSON object)
//   bench_indication --burst count         (the same, for `count` AC lines written at once)
//
// The real window is built as at start-up. The sim's write is time-stamped
// when its bytes are on the terminal; the show is time-stamped on the GUI
// thread right after the handler has set the label. Indications are paced so
// that each one is measured on its own.
//
// A burst: `count` codec indications, each of its own rate, queued with the
// simulator at once. Measured from the first write: the state machine has
// handled the last (and every one, in order), and the window shows the last;
// with the number of times the window's codec handler ran.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "base/diag.h"
#include "statemachine/wren_state_machine.h"
#include "tests/support/pty_facility.h"
#include "tools/sim/dongle_sim.h"
#include "ui/app_frame.h"
#include "ui/text_tables.h"
#include "ui/window.h"
#include "ui/wx_poster.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* PORT = "ttyACM0";
constexpr const char* HWID = "USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT=Brisco Dongle";

struct Stamp {
    Clock::time_point at;
    std::string text;
};

// A fixed latest version: the network is not part of this figure.
class FixedHttps : public HttpsClient {
public:
    std::string get(const std::string&) override { return "2.1.5"; }
};

// The window's observer with a stopwatch: records the label right after the
// window's own handler has set it.
class StampingObserver : public WrenStateMachineDelegate {
public:
    explicit StampingObserver(WrenStateMachineDelegate& inner) : inner_(inner) {}

    void deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) override {
        inner_.deviceDetected(flag, std::move(port), std::move(version));
    }
    void audioModeInd(int mode) override { inner_.audioModeInd(mode); }
    void sourceStateInd(int state) override {
        const auto start = Clock::now();
        inner_.sourceStateInd(state);
        record("ST", ui::window().dongleStateText->GetLabel(), start);
    }
    void leAudioStateInd(int state) override { inner_.leAudioStateInd(state); }
    void broadcastModeInd(int state) override { inner_.broadcastModeInd(state); }
    void preferLeaInd(int state) override { inner_.preferLeaInd(state); }
    void broadcastNameInd(const std::string& name) override { inner_.broadcastNameInd(name); }
    void pairedDevicesUpdateInd(const std::vector<std::string>& devices) override {
        inner_.pairedDevicesUpdateInd(devices);
    }
    void audioCodecInUseInd(int codec, int rssi, int rate) override {
        const auto start = Clock::now();
        inner_.audioCodecInUseInd(codec, rssi, rate);
        record("AC", ui::window().codecInUseText->GetLabel(), start);
    }
    void ledEnabledInd(int enabled) override { inner_.ledEnabledInd(enabled); }
    void aptxLosslessEnabledInd(int enabled) override { inner_.aptxLosslessEnabledInd(enabled); }
    void gattClientEnabledInd(int enabled) override { inner_.gattClientEnabledInd(enabled); }

    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::vector<Stamp> shown;  // "ST <label>" / "AC <label>"
    std::vector<Clock::duration> handling;  // in the window's handler, per label shown

private:
    void record(const char* kind, const wxString& label, Clock::time_point start) {
        const auto now = Clock::now();
        if (!armed) return;
        std::lock_guard<std::mutex> guard(mutex);
        shown.push_back({now, std::string(kind) + " " + label.utf8_string()});
        handling.push_back(now - start);
    }

    WrenStateMachineDelegate& inner_;
};

// The state machine with a time stamp for every message the link hands it,
// that is when the line has been read and parsed.
class StampingStateMachine : public WrenStateMachine {
public:
    using WrenStateMachine::WrenStateMachine;

    void handleMessage(const MessagePtr& message) override {
        const auto now = Clock::now();
        if (armed) {
            std::lock_guard<std::mutex> guard(mutex);
            read.push_back(now);
            lines.push_back(message->bytes.substr(0, message->bytes.find('\r')));
        }
        WrenStateMachine::handleMessage(message);
    }

    std::size_t handled() {
        std::lock_guard<std::mutex> guard(mutex);
        return read.size();
    }

    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::vector<Clock::time_point> read;
    std::vector<std::string> lines;  // each message's line, without its CR LF
};

// One indication: the line the dongle sends and the label the window should show.
struct Indication {
    std::string line;
    std::string label;
};

std::string hex(int value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Alternates ST and AC; consecutive values of each kind differ. ST 4 and 6
// are left out: they start a device-list refresh, which is other traffic.
std::vector<Indication> makeIndications(int count) {
    static const int states[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11};
    std::vector<Indication> list;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            const int s = states[(i / 2) % std::size(states)];
            list.push_back({"ST=" + hex(s, 2), "ST " + ui::sourceStateStr()[s].utf8_string()});
        } else {
            const int rssi = 0xB0 + (i / 2) % 32;
            const int rate = 280 + (i / 2) % 140;
            list.push_back({"AC=06," + hex(rssi, 2) + "," + hex(rate, 4),
                            "AC " + ui::codecText(6, rssi, rate).utf8_string()});
        }
    }
    return list;
}

// A burst: codec lines, each with a rate of its own.
std::vector<Indication> makeBurst(int count) {
    std::vector<Indication> list;
    for (int i = 0; i < count; ++i) {
        const int rate = i % 0x10000;
        list.push_back({"AC=06,C4," + hex(rate, 4), "AC " + ui::codecText(6, 0xC4, rate).utf8_string()});
    }
    return list;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(rank);
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

class BenchApp : public wxApp {
public:
    // A pace of 0: a burst.
    BenchApp(int count, int paceMs) : count_(count), pace_(paceMs) {}

    bool OnInit() override {
        ui::buildTextTables();
        wxInitAllImageHandlers();
        poster_ = new ui::WxPoster();
        ui::WindowContext context;
        context.appPath = applicationDirectory(argv[0].utf8_string().c_str());
        context.siteUrl = "https://127.0.0.1";
        context.poster = poster_;
        context.https = &https_;
        frame_ = ui::createAppFrame(context);
        frame_->Show();

        sim_.setLogSink([this](const std::string& line) {
            const auto now = Clock::now();
            if (!armed_ || line.rfind("sim: -> ", 0) != 0) return;
            std::lock_guard<std::mutex> guard(sentMutex_);
            sent_.push_back({now, line.substr(8)});
        });
        sim_.setPlugListener([this](const std::string& path) {
            if (path.empty()) {
                facility_.unregisterPort(PORT);
            } else {
                facility_.registerPort(PORT, HWID, path);
            }
        });
        sim_.start();
        sm_ = new StampingStateMachine(observer_, *poster_, facility_, LinkTimings{});
        ui::attachStateMachine(sm_);
        sm_->start();
        driver_ = std::thread([this] { drive(); });
        return true;
    }

    int OnExit() override {
        poster_->close();
        if (driver_.joinable()) driver_.join();
        sim_.setLogSink({});
        report();
        return wxApp::OnExit();
    }

private:
    void reportBurst() {
        const std::vector<Indication> expected = makeBurst(count_);
        std::vector<Stamp> shown;
        {
            std::lock_guard<std::mutex> guard(observer_.mutex);
            shown = observer_.shown;
        }
        std::vector<Clock::time_point> read;
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(sm_->mutex);
            read = sm_->read;
            lines = sm_->lines;
        }
        std::vector<std::string> sent;
        for (const Indication& ind : expected) sent.push_back(ind.line);
        auto millis = [this](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - burstStart_).count();
        };
        const bool shownLast = !shown.empty() && shown.back().text == expected.back().label;
        std::printf("{\"burst\":%d,\"handled\":%zu,\"in_order\":%s,\"handled_ms\":%.3f,\"shown_last\":%s,"
                    "\"shown_ms\":%.3f,\"window_updates\":%zu}\n",
                    count_, read.size(), lines == sent ? "true" : "false", read.empty() ? -1.0 : millis(read.back()),
                    shownLast ? "true" : "false", shown.empty() ? -1.0 : millis(shown.back().at), shown.size());
        std::fflush(stdout);
    }

    void report() {
        if (pace_ == 0) {
            reportBurst();
            return;
        }
        const std::vector<Indication> expected = makeIndications(count_);
        std::vector<Stamp> shown;
        std::vector<Clock::duration> handling;
        {
            std::lock_guard<std::mutex> guard(observer_.mutex);
            shown = observer_.shown;
            handling = observer_.handling;
        }
        std::vector<Clock::time_point> read;
        {
            std::lock_guard<std::mutex> guard(sm_->mutex);
            read = sm_->read;
        }
        std::vector<Stamp> sent;
        {
            std::lock_guard<std::mutex> guard(sentMutex_);
            sent = sent_;
        }
        // Per kind, the labels shown are the lines sent of that kind, in order, less
        // those that a newer one of the same kind replaced before the window took
        // them in (coalesced). Consecutive lines of a kind differ.
        auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::vector<double> latencies;
        std::vector<double> toRead;    // sim write to link read (the wait on the port, the read, the parser)
        std::vector<double> toShow;    // link read to label shown (post, GUI thread, handler)
        std::vector<double> inHandler;
        for (const auto& d : handling) inHandler.push_back(millis(d));
        int wrong = 0;
        std::size_t coalesced = 0;
        std::vector<std::size_t> ofKind[2];
        for (std::size_t i = 0; i < expected.size() && i < sent.size(); ++i) {
            if (sent[i].text != expected[i].line) ++wrong;
            ofKind[expected[i].line[0] == 'S' ? 0 : 1].push_back(i);
        }
        for (int kind = 0; kind < 2; ++kind) {
            const char* prefix = kind == 0 ? "ST " : "AC ";
            const std::vector<std::size_t>& lines = ofKind[kind];
            std::size_t next = 0;
            for (const Stamp& label : shown) {
                if (label.text.rfind(prefix, 0) != 0) continue;
                std::size_t k = next;
                while (k < lines.size() && expected[lines[k]].label != label.text) ++k;
                if (k == lines.size()) {
                    ++wrong;  // shown, but not sent, or out of order
                    continue;
                }
                coalesced += k - next;
                next = k + 1;
                const std::size_t i = lines[k];
                latencies.push_back(millis(label.at - sent[i].at));
                // Only these lines are sent while armed, so the i-th read is the i-th line.
                if (i < read.size()) {
                    toRead.push_back(millis(read[i] - sent[i].at));
                    toShow.push_back(millis(label.at - read[i]));
                }
            }
            wrong += static_cast<int>(lines.size() - next);  // the last ones never shown
        }
        std::printf(
            "{\"count\":%d,\"sent\":%zu,\"shown\":%zu,\"matched\":%zu,\"coalesced\":%zu,\"wrong\":%d,\"pace_ms\":%d,"
            "\"p50_ms\":%.3f,\"p90_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,"
            "\"read_p50_ms\":%.3f,\"read_p99_ms\":%.3f,\"show_p50_ms\":%.3f,\"show_p99_ms\":%.3f,"
            "\"handler_p50_ms\":%.3f,\"handler_p99_ms\":%.3f}\n",
            count_, sent.size(), shown.size(), latencies.size(), coalesced, wrong, pace_, percentile(latencies, 50),
            percentile(latencies, 90), percentile(latencies, 99), percentile(latencies, 100), percentile(toRead, 50),
            percentile(toRead, 99), percentile(toShow, 50), percentile(toShow, 99), percentile(inHandler, 50),
            percentile(inHandler, 99));
        std::fflush(stdout);
    }

    // Every line written at once; over when the last has been handled and is shown.
    void driveBurst() {
        const std::vector<Indication> list = makeBurst(count_);
        burstStart_ = Clock::now();
        for (const Indication& ind : list) sim_.send(ind.line);
        const auto end = Clock::now() + 120s;
        const auto over = [&] {
            std::lock_guard<std::mutex> guard(observer_.mutex);
            return !observer_.shown.empty() && observer_.shown.back().text == list.back().label;
        };
        while (!(sm_->handled() >= list.size() && over()) && Clock::now() < end) std::this_thread::sleep_for(5ms);
        poster_->post([this] { frame_->Close(); });
    }

    void drive() {
        const auto deadline = Clock::now() + 30s;
        while (sm_->state() != WrenStateMachine::CONNECTED && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        // Let the window take in the bring-up's reports before the clock runs.
        std::this_thread::sleep_for(500ms);
        armed_ = true;
        observer_.armed = true;
        sm_->armed = true;
        if (pace_ == 0) {
            driveBurst();
            return;
        }
        const std::vector<Indication> list = makeIndications(count_);
        auto next = Clock::now();
        for (const Indication& ind : list) {
            sim_.send(ind.line);
            next += std::chrono::milliseconds(pace_);
            std::this_thread::sleep_until(next);
        }
        // Over once the window shows the last line of each kind (the ones before
        // may have been coalesced): the latest label shown of each kind is it.
        const auto lastOf = [](const auto& items, const char* prefix, auto text) -> std::string {
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                if (text(*it).rfind(prefix, 0) == 0) return text(*it);
            }
            return {};
        };
        const auto over = [&] {
            std::lock_guard<std::mutex> guard(observer_.mutex);
            for (const char* prefix : {"ST ", "AC "}) {
                if (lastOf(observer_.shown, prefix, [](const Stamp& s) { return s.text; }) !=
                    lastOf(list, prefix, [](const Indication& i) { return i.label; })) {
                    return false;
                }
            }
            return true;
        };
        const auto end = Clock::now() + 5s;
        while (!over() && Clock::now() <= end) std::this_thread::sleep_for(10ms);
        poster_->post([this] { frame_->Close(); });
    }

    int count_;
    int pace_;
    FixedHttps https_;
    ui::WxPoster* poster_ = nullptr;
    wxFrame* frame_ = nullptr;
    // Never destroyed, like the state machine: the detached link thread uses them to the end.
    test::PtyFacility& facility_ = *new test::PtyFacility;
    sim::DongleSim& sim_ = *new sim::DongleSim;
    StampingObserver observer_{ui::windowObserver()};
    StampingStateMachine* sm_ = nullptr;  // never destroyed: its link thread is detached
    std::atomic<bool> armed_{false};
    std::mutex sentMutex_;
    std::vector<Stamp> sent_;
    Clock::time_point burstStart_;
    std::thread driver_;
};

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    const bool burst = argc > 1 && std::string(argv[1]) == "--burst";
    const int count = argc > (burst ? 2 : 1) ? std::atoi(argv[burst ? 2 : 1]) : 500;
    const int pace = burst ? 0 : argc > 2 ? std::atoi(argv[2]) : 30;
    corvane::diag::setSink([](std::string_view) {});
    auto* app = new corvane::bench::BenchApp(count, pace);
    wxApp::SetInstance(app);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    const int code = wxEntry(wxArgc, wxArgv);
    // The link thread is detached and may sit in the port: end here, as the application does.
    std::fflush(stdout);
    std::_Exit(code);
}
