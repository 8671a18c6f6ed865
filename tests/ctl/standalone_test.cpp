// corvanectl without a running Corvane, whole: the real link and state
// machine open the simulated dongle behind a pseudo-terminal, bring it up, do
// the one thing, and let the port go. Each case bounds its own waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/diag.h"
#include "ctl/standalone_dongle.h"
#include "tests/ctl/ctl_rig.h"
#include "tests/support/holding_process.h"
#include "tests/support/pty_facility.h"
#include "tools/sim/dongle_sim.h"

namespace corvane::ctl {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Runs corvanectl commands in this process against a simulated dongle. SimDongle lists the
// simulator's pseudo-terminal in a pty facility, its maker() builds a StandaloneDongle on that
// facility, and run() passes both to runCtl. What the simulator received is then compared with the
// expected commands, after sentAfterBringUp() has checked and removed the opening queries. Faults
// are set on the simulator or the facility once both exist and before the command runs. The watch
// test keeps its command running on a second thread and follows the output through LineSink.
constexpr const char* PORT = "ttyACM0";
const std::string HWID = "USB VID:PID=0A12:4007 SER=QTX748-0042 PRODUCT=Brisco Dongle";
// The order matters: sentAfterBringUp() compares position by position, so a query moved in the
// bring-up fails as surely as one left out.
const Texts BRING_UP{"BC:VR", "BC:AM", "BC:ST", "BC:LA", "BC:LF", "BC:BM", "BC:BN", "BC:FN", "BC:FT", "BC:AC"};

// The simulated dongle behind a pty facility that lists it while it is plugged in.
struct SimDongle {
    explicit SimDongle(sim::DongleState state = {}, bool plugged = true) : sim(std::move(state)) {
        sim.setLogSink({});
        // Set before start(), so that a path announced while starting is not missed. This listener
        // is what puts the port on the facility's list; an empty path, or plugged being false,
        // takes it off.
        sim.setPlugListener([this, plugged](const std::string& path) {
            if (path.empty() || !plugged) {
                facility.unregisterPort(PORT);
            } else {
                facility.registerPort(PORT, HWID, path);
            }
        });
        sim.start();
    }
    ~SimDongle() {
        // Stopped while the listener is still in place, so an unplug told by stop() still reaches
        // the facility; then the listener, which holds this, is dropped.
        sim.stop();
        sim.setPlugListener({});
    }

    // Short answer time: a case that waits for an answer that never comes ends soon.
    test::Result run(const Args& args, test::GivenSecret* secret = nullptr, test::GivenProbe* probe = nullptr) {
        Args all = {"--timeout", "0.5"};
        all.insert(all.end(), args.begin(), args.end());
        return test::runCtl(all, maker(), secret, probe);
    }
    std::function<std::unique_ptr<DongleService>(std::chrono::milliseconds)> maker() {
        // Each call makes a new service on the same facility, so a second run has to find and open
        // the port afresh. The service refers to this object and must not outlive it.
        return [this](std::chrono::milliseconds timeout) {
            return std::make_unique<StandaloneDongle>(facility, timeout, Platform::Other);
        };
    }
    // The commands after the bring-up, which must come first and whole.
    Texts sentAfterBringUp() {
        Texts all = sim.commands();
        // The size is tested first because std::equal reads as many elements of all as BRING_UP
        // has.
        if (all.size() < BRING_UP.size() || !std::equal(BRING_UP.begin(), BRING_UP.end(), all.begin())) {
            // ADD_FAILURE and not an ASSERT, which cannot be used in a function that returns a
            // value. The whole list goes back, so the caller's comparison shows what was sent.
            ADD_FAILURE() << "no whole bring-up first: " << testing::PrintToString(all);
            return all;
        }
        return Texts(all.begin() + static_cast<std::ptrdiff_t>(BRING_UP.size()), all.end());
    }

    // Declared before sim, so it is built first and destroyed last: the plug listener uses it for
    // as long as the simulator lives.
    corvane::test::PtyFacility facility;
    sim::DongleSim sim;
};

// The fixture is built before a test's body and destroyed after the body's locals, so the recorder
// is there for the whole life of each SimDongle.
class Standalone : public ::testing::Test {
protected:
    diag::Recorder trace;  // outlives every link thread of the case
};

TEST_F(Standalone, StatusBringsTheDongleUpAndShowsWhatItReported) {
    sim::DongleState state;
    state.audioMode = 1;
    state.broadcastName = "Living Room";
    SimDongle dongle(state);
    test::Result human = dongle.run({"status"});
    EXPECT_EQ(human.exitCode, 0) << human.err;
    EXPECT_EQ(human.err, "");
    for (const char* line : {"dongle:            present on ttyACM0\n", "version:           2.1.5b\n",
                             "dongle-state:      connected\n", "codec:             aptX Adaptive @ 420 kbps -60 dBm\n",
                             "audio-mode:        gaming\n", "broadcast-name:    Living Room\n",
                             "  0   A0B1C2D3E4F5  Kestrel Headphones\n"}) {
        EXPECT_NE(human.out.find(line), std::string::npos) << line << "in:\n" << human.out;
    }
    EXPECT_EQ(dongle.sentAfterBringUp(), Texts{});

    // Once the first run has let it go, the port opens again.
    test::Result json = dongle.run({"status", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["ok"], true);
    EXPECT_TRUE(out["error"].is_null());
    EXPECT_EQ(out["verb"], "status");
    EXPECT_EQ(out["present"], true);
    EXPECT_EQ(out["settings"]["audio_mode"], "gaming");
    EXPECT_EQ(out["devices"].size(), 2u);
    // One open for each of the two runs: neither opened the port a second time.
    EXPECT_EQ(dongle.facility.openedPaths().size(), 2u);
}

TEST_F(Standalone, EachSettingIsSentOnceAndConfirmed) {
    struct Case {
        Args args;
        int audioMode;  // the dongle's, before
        Texts sent;
        std::string printed;
    };
    // A switch is sent as its whole byte, worked out from the 5 the dongle reported, so the other
    // switches keep their values. In BM, public on is 5 + 2 = 07, music off 5 - 4 = 01 and encrypt
    // off 5 - 1 = 04. In FT, led off is 04, aptx-lossless on 07 and gatt-client off 01.
    const Case cases[] = {
        {{"set", "audio-mode", "gaming"}, 0, {"BC:AM=01"}, "audio-mode gaming\n"},
        {{"set", "prefer-le-audio", "on"}, 0, {"BC:LF=01"}, "prefer-le-audio on\n"},
        {{"set", "broadcast-public", "on"}, 2, {"BC:BM=07"}, "broadcast-public on\n"},
        {{"set", "broadcast-music", "off"}, 2, {"BC:BM=01"}, "broadcast-music off\n"},
        {{"set", "broadcast-encrypt", "off"}, 2, {"BC:BM=04"}, "broadcast-encrypt off\n"},
        {{"set", "broadcast-name", "Hall 2"}, 2, {"BC:BN=Hall 2"}, "broadcast-name Hall 2\n"},
        {{"set", "led", "off"}, 0, {"BC:FT=04"}, "led off\n"},
        {{"set", "aptx-lossless", "on"}, 0, {"BC:FT=07"}, "aptx-lossless on\n"},
        {{"set", "gatt-client", "off"}, 2, {"BC:FT=01"}, "gatt-client off\n"},
        {{"toggle", "living"}, 0, {"BC:TC=01"}, "done\n"},
        {{"toggle", "A0:B1:C2:D3:E4:F5"}, 1, {"BC:TC=00"}, "done\n"},
        {{"forget", "1"}, 0, {"BC:CP=01"}, "done\n"},
        {{"forget", "--all"}, 0, {"BC:CP"}, "done\n"},
        {{"pair"}, 1, {"BC:IQ"}, "done\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        sim::DongleState state;  // broadcast mode 5, feature 5
        // Each case names a mode in which its command is allowed: gatt-client needs 2,
        // aptx-lossless needs 0, and the device commands need anything but 2.
        state.audioMode = c.audioMode;
        SimDongle dongle(state);
        test::Result r = dongle.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
        // A device is sent as its position in the list: "living" matches the second one and gives
        // TC=01, the address belongs to the first and gives TC=00. `forget --all` sends CP with no
        // position.
        EXPECT_EQ(dongle.sentAfterBringUp(), c.sent);
    }
}

TEST_F(Standalone, TheWindowsRulesRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Args args;
        std::function<void(sim::DongleState&)> dongle;
        int exitCode;
        std::string says;
    };
    // The final case is no refusal: broadcast mode 5 contains bit 4, so music is on already and
    // the command ends with 0 without sending anything. "o" is ambiguous because both names in the
    // simulator's list contain it.
    const Case cases[] = {
        {"the A2DP-sink variant's audio mode is fixed", {"set", "audio-mode", "gaming"},
         [](auto& s) { s.version = "AS1.0.2"; }, 2, "A2DP-sink variant"},
        {"aptX Lossless outside the high-quality mode", {"set", "aptx-lossless", "on"},
         [](auto& s) { s.audioMode = 1; }, 2, "only in the high-quality audio mode"},
        {"the GATT client outside the broadcast mode", {"set", "gatt-client", "on"},
         [](auto& s) { s.audioMode = 0; }, 2, "only in the broadcast audio mode"},
        {"the device list while broadcasting", {"toggle", "0"}, [](auto& s) { s.audioMode = 2; }, 2,
         "not in use in the broadcast audio mode"},
        {"pairing while broadcasting", {"pair"}, [](auto& s) { s.audioMode = 2; }, 2, "broadcast audio mode"},
        {"a device the list does not hold", {"forget", "Radio"}, [](auto&) {}, 2, "no device"},
        {"a position past the list", {"toggle", "5"}, [](auto&) {}, 2, "positions 0 to 1"},
        {"a name that matches two devices", {"toggle", "o"}, [](auto&) {}, 2, "matches 2 devices"},
        {"a broadcast option the dongle has already", {"set", "broadcast-music", "on"}, [](auto&) {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DongleState state;
        c.dongle(state);
        SimDongle dongle(state);
        test::Result r = dongle.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The rules depend on the mode, the variant and the device list, which the dongle tells in
        // the bring-up. So the opening queries are expected even here, and nothing after them.
        EXPECT_EQ(dongle.sentAfterBringUp(), Texts{});
    }
}

TEST_F(Standalone, PairingTheSinkVariantMakesItDiscoverable) {
    sim::DongleState state;
    // This version makes the dongle an A2DP-sink variant, for which `pair` sends MD=01 where the
    // other variant gets IQ.
    state.version = "AS1.0.2";
    state.audioMode = 2;  // its device list stays in use whatever the mode
    SimDongle dongle(state);
    test::Result r = dongle.run({"pair"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dongle.sentAfterBringUp(), Texts{"BC:MD=01"});
}

TEST_F(Standalone, RefusalsLossesAndSilenceGiveTheirExitCodes) {
    struct Case {
        const char* name;
        Args args;
        // Called when the simulator is already running and listed, just before the command.
        std::function<void(SimDongle&)> fault;
        int exitCode;
        std::string says;
    };
    // Outside the table because a lambda in it fills this by reference. The loop empties it after
    // each case, so one case's holder does not keep the next one's port.
    std::unique_ptr<corvane::test::HoldingProcess> holder;
    // Exit code 1 stands for a refusal by the dongle or a port that cannot be had, 3 for a missing
    // answer or a bring-up that did not complete, even one broken off by ER. The "=" in "FT=" and
    // "AM=" aims the fault at the setting, so the bring-up's BC:FT and BC:AM are still answered;
    // "LA", "VR" and "BN" are meant to hit those queries.
    const Case cases[] = {
        {"ER to a setting", {"set", "led", "off"}, [](SimDongle& d) { d.sim.refuse("FT=", 1); }, 1,
         "the dongle refused the command (ER)"},
        {"ER to a device command", {"toggle", "0"}, [](SimDongle& d) { d.sim.refuse("TC", 1); }, 1, "refused"},
        {"no answer to a setting", {"set", "audio-mode", "gaming"}, [](SimDongle& d) { d.sim.silence("AM="); }, 3,
         "did not answer in time"},
        {"no answer during the bring-up", {"status"}, [](SimDongle& d) { d.sim.silence("LA"); }, 3,
         "did not complete its bring-up in time"},
        {"no answer to the first query", {"status"}, [](SimDongle& d) { d.sim.silence("VR"); }, 3,
         "did not complete its bring-up in time"},
        {"ER during the bring-up", {"status"}, [](SimDongle& d) { d.sim.refuse("BN", 1); }, 3,
         "did not complete its bring-up"},
        {"no dongle listed", {"status"}, [](SimDongle& d) { d.facility.unregisterPort(PORT); }, 1,
         "no Brisco dongle is plugged in"},
        {"a port another program holds", {"set", "led", "on"},
         [](SimDongle& d) { d.facility.setOpenErrno(EBUSY); }, 1, "in use by another program"},
        {"a port a program holds without a lock, named", {"set", "led", "on"},
         [&holder](SimDongle& d) {
             // No open error is set here, unlike in the EBUSY case. A second process really has
             // the slave side open, and the message has to name it with its pid.
             holder = std::make_unique<corvane::test::HoldingProcess>(d.sim.slavePath(), false);
         },
         1,
         "the dongle's port is in use by minicom (pid "},
        {"a port this user may not open", {"devices"}, [](SimDongle& d) { d.facility.setOpenErrno(EACCES); }, 1,
         "no access to the dongle's port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDongle dongle;
        c.fault(dongle);
        const auto began = std::chrono::steady_clock::now();
        test::Result r = dongle.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind("corvanectl: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Bounded by the time-out (0.5 s), with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        // Asks the simulator directly, because not even the bring-up may be sent here and
        // sentAfterBringUp() would report its absence as a failure.
        if (holder) EXPECT_EQ(dongle.sim.commands(), Texts{}) << "written to a port another program holds";
        holder.reset();
    }
}

TEST_F(Standalone, JsonOutcomesOfACommand) {
    SimDongle dongle;
    const auto done = nlohmann::json::parse(dongle.run({"--json", "set", "led", "off"}).out);
    EXPECT_EQ(done, (nlohmann::json{{"ok", true}, {"error", nullptr}, {"exit_code", 0}, {"verb", "set"},
                                    {"setting", "led"}, {"value", "off"}}));
    dongle.sim.refuse("TC", 1);
    // --json is accepted on either side of the verb: before it in the first run, after it in this
    // one.
    test::Result refused = dongle.run({"toggle", "1", "--json"});
    EXPECT_EQ(refused.exitCode, 1);
    const auto out = nlohmann::json::parse(refused.out);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["exit_code"], 1);
    EXPECT_EQ(out["device"], "1");
    // The JSON error is the standard error line without its "corvanectl: " prefix and line end.
    EXPECT_EQ("corvanectl: " + out["error"].get<std::string>() + "\n", refused.err);
}

TEST_F(Standalone, TheKeyComesFromInputAndIsNeverShownOrTraced) {
    const std::string canary = "canary-7Qx!";
    SimDongle dongle;
    test::GivenSecret secret;
    secret.line = canary;
    test::Result r = dongle.run({"set", "broadcast-key"}, &secret);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(secret.reads, 1);
    EXPECT_EQ(dongle.sentAfterBringUp(), Texts{"BC:BE=" + canary});
    EXPECT_EQ(r.out, "broadcast-key set\n");
    std::string traced;
    for (const auto& line : trace.lines()) traced += line + "\n";
    // Shows that the command was traced at all; without this, the search for the key below would
    // also pass on an empty trace.
    EXPECT_NE(traced.find("WrenInterface: send BC:BE="), std::string::npos);
    // Looks for the first part only, so a key that was cut short in the output is found too.
    EXPECT_EQ((r.out + r.err + traced).find("canary"), std::string::npos);

    // No input, an empty line and 17 characters are each refused before a dongle is opened, and
    // the JSON gives no value, so a rejected key is not repeated either.
    for (const auto& bad : {std::optional<std::string>{}, std::optional<std::string>{""},
                            std::optional<std::string>{std::string(17, 'k')}}) {
        secret.line = bad;
        test::Result refused = dongle.run({"set", "broadcast-key", "--json"}, &secret);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.dongleOpened, 0);
        EXPECT_EQ(nlohmann::json::parse(refused.out)["value"], nullptr);
    }
}

TEST_F(Standalone, LogNeedsTheRunningCorvane) {
    SimDongle dongle;
    test::GivenProbe probe;
    test::Result alone = dongle.run({"log"}, nullptr, &probe);
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_NE(alone.err.find("Corvane is not running"), std::string::npos);
    EXPECT_EQ(alone.out, "");
    // With Corvane holding the port but not answering (it is starting, say), a verb says so.
    probe.runs = true;
    // On its own EBUSY gives "in use by another program". With the probe saying that Corvane runs,
    // the message names Corvane and advises a retry.
    dongle.facility.setOpenErrno(EBUSY);
    test::Result held = dongle.run({"status"}, nullptr, &probe);
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_EQ(held.err, "corvanectl: Corvane is running but did not answer; retry in a moment\n");
}

// A stream that hands each line to a waiting test as it is written.
class LineSink : public std::stringbuf {
public:
    // Returns false once the limit has passed. The condition is tested before the first wait, so
    // text that came earlier counts, and a piece may be spread over several flushes because the
    // search covers everything gathered so far.
    bool waitFor(const std::string& piece, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return text_.find(piece) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    // Runs on the writer's thread when the stream is flushed; text written but not flushed stays
    // unseen by waitFor. Emptying the buffer after the copy keeps the next flush from adding the
    // same text again. The mutex guards text_, which is the part both threads use.
    int sync() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += str();
            str("");
        }
        // Notified after the lock is released, so the woken test can take the mutex at once.
        grew_.notify_all();
        return 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string text_;
};

TEST_F(Standalone, WatchPrintsEachChangeUntilEnded) {
    struct Case {
        Args args;
        std::string first;   // a piece of the first output
        std::string change;  // a piece of the line for ST=06
        std::string after;   // a piece of the line for LA=01, which comes after
        bool json;           // each line the whole status: the source state shows again with LA=01
    };
    const Case cases[] = {
        {{"watch"}, "dongle-state:      connected\n", "dongle-state audio streaming\n", "le-audio-state connected\n",
         false},
        {{"watch", "--json"}, "\"dongle_state\":\"connected\"", "\"dongle_state\":\"audio streaming\"",
         "\"le_audio_state\":\"connected\"", true},
        {{"watch", "--waybar"}, "\"class\":\"connected\"", "\"class\":\"audio-streaming\"", "le-audio-state:    connected",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        SimDongle dongle;
        LineSink sink;
        std::ostream live(&sink);
        StopSignal stop;
        test::Result r;
        std::thread watcher([&] { r = test::runCtl(c.args, dongle.maker(), nullptr, nullptr, &stop, &live); });
        // The results of the waits are kept and checked only after the join. A failed ASSERT here
        // would leave the function with the thread still joinable, and destroying such a
        // std::thread ends the whole program.
        const bool first = sink.waitFor(c.first, 20s);
        // Changed only after the first output has been awaited; any earlier, the bring-up could
        // already report 6 and there would be no change to print.
        dongle.sim.setSourceState(6);
        dongle.sim.indicate("ST");
        const bool changed = sink.waitFor(c.change, 20s);
        // The same codec told again prints nothing new.
        dongle.sim.indicate("AC");
        dongle.sim.setLeAudioState(1);
        dongle.sim.indicate("LA");
        const bool after = sink.waitFor(c.after, 20s);
        stop.stop();
        // The thread writes r and uses the sink, so the exit code is read only after this.
        watcher.join();
        EXPECT_TRUE(first) << sink.text();
        EXPECT_TRUE(changed) << sink.text();
        EXPECT_TRUE(after) << sink.text();
        const std::string text = sink.text();
        std::size_t copies = 0;
        for (std::size_t at = text.find(c.change); at != std::string::npos; at = text.find(c.change, at + 1)) ++copies;
        // Also shows that the repeated codec printed no line in the two whole-status forms: such a
        // line would carry the state once more and make 3 copies, where ST and LA account for 2.
        EXPECT_EQ(copies, c.json ? 2u : 1u) << text;  // a whole-status line shows the state until it changes
        EXPECT_EQ(r.exitCode, 0);
    }
}

}  // namespace
}  // namespace corvane::ctl
