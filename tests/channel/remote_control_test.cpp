// The running Corvane's answers to corvanectl: status from what the state
// machine reported, commands carried by the window one at a time, watchers
// and log followers.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel/remote_control.h"
#include "tests/support/queue_poster.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class RecordedReply : public ChannelReply {
public:
    bool send(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_ || finished_) return false;
        auto answer = parseChannelAnswer(line);
        EXPECT_TRUE(answer) << line;
        if (answer) answers_.push_back(*answer);
        return true;
    }
    void finish() override { finished_ = true; }
    bool gone() const override { return gone_; }

    void leave() { gone_ = true; }
    bool finished() const { return finished_; }
    std::vector<ChannelAnswer> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    ChannelAnswer last() { return answers().back(); }

private:
    std::mutex mutex_;
    std::vector<ChannelAnswer> answers_;
    bool finished_ = false;
    bool gone_ = false;
};

// The window's observer as far as these tests care: how many reports reached it.
class CountingWindow : public WrenStateMachineDelegate {
public:
    void audioModeInd(int) override { ++reports; }
    void ledEnabledInd(int) override { ++reports; }
    void deviceDetected(bool, std::optional<std::string>, std::optional<std::string>) override { ++detections; }
    void commandAnsweredInd(const std::string&, bool) override { ++reports; }
    int reports = 0;
    int detections = 0;
};

// Plays the window and the state machine behind it: keeps each command's
// outcome handler, which the test then calls as the state machine would.
class RecordingCarrier : public CommandCarrier {
public:
    std::optional<std::string> carry(const RemoteCommand& command, CommandDone done) override {
        carried.push_back(command);
        if (!refusal) outcomes.push_back(std::move(done));
        return refusal;
    }
    std::vector<RemoteCommand> carried;
    std::vector<CommandDone> outcomes;
    std::optional<std::string> refusal;
};

class RemoteControlTest : public ::testing::Test {
protected:
    RemoteControlTest() : remote(window, poster, carrier) {}

    std::shared_ptr<RecordedReply> ask(ChannelRequest::Op op, RemoteCommand command = {}) {
        auto reply = std::make_shared<RecordedReply>();
        remote.handle(ChannelRequest{op, command}, reply);
        poster.drain();
        return reply;
    }
    static RemoteCommand led(int on) { return {RemoteCommand::Kind::Setting, "led", on, "", 0}; }
    void plugIn() {
        remote.deviceDetected(true, "/dev/ttyACM0", "AT-2.1.0");
        poster.drain();
    }

    fakes::QueuePoster poster;
    CountingWindow window;
    RecordingCarrier carrier;
    RemoteControl remote;
};

TEST_F(RemoteControlTest, StatusTellsWhatTheWindowWasTold) {
    plugIn();
    remote.audioModeInd(1);
    remote.ledEnabledInd(1);
    auto reply = ask(ChannelRequest::Op::Status);
    ASSERT_EQ(reply->answers().size(), 1u);
    EXPECT_TRUE(reply->finished());
    const auto status = reply->last().status;
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->present);
    EXPECT_EQ(status->port, "/dev/ttyACM0");
    EXPECT_EQ(status->audioMode, 1);
    EXPECT_EQ(status->feature, 1);
    EXPECT_EQ(window.reports, 2);
    EXPECT_EQ(window.detections, 1);
    // Answered on the channel's thread, from the status as last gathered: the GUI thread is not woken.
    auto direct = std::make_shared<RecordedReply>();
    remote.handle(ChannelRequest{ChannelRequest::Op::Status, {}}, direct);
    EXPECT_EQ(poster.pending(), 0u);
    ASSERT_EQ(direct->answers().size(), 1u);
    EXPECT_EQ(direct->last().status, status);
}

// Every command is carried at once (the state machine sends them one at a
// time), and each client hears its own command's outcome, in whatever order
// they are settled: an ER, or no answer, for one is not taken for another's.
TEST_F(RemoteControlTest, EachClientHearsItsOwnCommandsOutcome) {
    plugIn();
    auto first = ask(ChannelRequest::Op::Command, led(1));
    auto second = ask(ChannelRequest::Op::Command, led(0));
    auto third = ask(ChannelRequest::Op::Command, led(1));
    ASSERT_EQ(carrier.outcomes.size(), 3u);
    EXPECT_EQ(carrier.carried[1], led(0));
    EXPECT_TRUE(first->answers().empty());

    const struct {
        std::size_t which;
        CommandResult result;
        int exitCode;
    } settled[] = {
        {1, {CommandResult::End::Refused, "the dongle refused the command (ER); it keeps its previous value"},
         CHANNEL_REFUSED},
        {0, {CommandResult::End::Unknown, "the dongle did not answer in time"}, CHANNEL_NO_ANSWER},
        {2, {}, CHANNEL_DONE},
    };
    const std::shared_ptr<RecordedReply> replies[] = {first, second, third};
    for (const auto& s : settled) {
        carrier.outcomes[s.which](s.result);
        const auto& reply = replies[s.which];
        ASSERT_EQ(reply->answers().size(), 1u);
        EXPECT_EQ(reply->last().exitCode, s.exitCode);
        EXPECT_EQ(reply->last().error, s.result.sentence);
        EXPECT_TRUE(reply->finished());
    }
}

TEST_F(RemoteControlTest, CommandsThatCannotGoAreRefusedAtOnce) {
    // No dongle: nothing is carried.
    auto none = ask(ChannelRequest::Op::Command, led(1));
    EXPECT_EQ(none->last().exitCode, CHANNEL_REFUSED);
    EXPECT_TRUE(carrier.carried.empty());
    // The window cannot take it: its reason, and the next command is not held up.
    plugIn();
    carrier.refusal = "the LED switch is not shown in this audio mode";
    auto refused = ask(ChannelRequest::Op::Command, led(1));
    EXPECT_EQ(refused->last().exitCode, CHANNEL_REFUSED);
    EXPECT_EQ(refused->last().error, *carrier.refusal);
    carrier.refusal.reset();
    auto next = ask(ChannelRequest::Op::Command, led(0));
    EXPECT_EQ(carrier.carried.size(), 2u);
    EXPECT_TRUE(next->answers().empty());
    EXPECT_EQ(carrier.outcomes.size(), 1u);
}

TEST_F(RemoteControlTest, WatchersHearEveryChangeUntilTheyLeave) {
    plugIn();
    auto watcher = ask(ChannelRequest::Op::Watch);
    ASSERT_EQ(watcher->answers().size(), 1u);
    EXPECT_EQ(watcher->last().field, "present");
    EXPECT_FALSE(watcher->finished());
    remote.ledEnabledInd(1);
    remote.audioCodecInUseInd(6, 196, 420);
    ASSERT_EQ(watcher->answers().size(), 3u);
    EXPECT_EQ(watcher->answers()[1].field, "led");
    EXPECT_EQ(watcher->last().field, "codec");
    EXPECT_EQ(watcher->last().status->codec, (CodecInUse{6, 196, 420}));
    watcher->leave();
    remote.ledEnabledInd(0);
    EXPECT_EQ(watcher->answers().size(), 3u);
}

// The link tells "no dongle" at every pass; only a change reaches the GUI thread.
TEST_F(RemoteControlTest, ARepeatedDetectionPostsNothing) {
    for (int pass = 0; pass < 5; ++pass) remote.deviceDetected(false, std::nullopt, std::nullopt);
    EXPECT_EQ(poster.drain(), 1u);
    EXPECT_EQ(window.detections, 5);
    remote.deviceDetected(true, "/dev/ttyACM0", "AT-2.1.0");
    remote.deviceDetected(true, "/dev/ttyACM0", "AT-2.1.0");
    EXPECT_EQ(poster.drain(), 1u);
}

TEST_F(RemoteControlTest, LogFollowersGetEveryLineWhileTheyStay) {
    auto follower = ask(ChannelRequest::Op::Log);
    remote.logLine("sleep for 1 second");
    remote.logLine("WrenInterface: reset");
    ASSERT_EQ(follower->answers().size(), 2u);
    EXPECT_EQ(follower->last().log, "WrenInterface: reset");
    follower->leave();
    remote.logLine("after");
    EXPECT_EQ(follower->answers().size(), 2u);
}

}  // namespace
}  // namespace corvane
