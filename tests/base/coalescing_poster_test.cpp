// The coalescing post-to-GUI queue: a field's queued update gives way to a
// newer one, plain posts keep their order and are never dropped, a state told
// again with nothing posted between wakes nothing, the GUI thread works in
// batches, and a burst from another thread is shown in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/coalescing_poster.h"
#include "tests/support/queue_poster.h"

namespace corvane {
namespace {

using Texts = std::vector<std::string>;

// One post: to `field` (postLatest), or a plain post when field is negative.
struct Post {
    int field;
    std::string text;
};

struct CoalesceCase {
    std::string title;
    std::vector<Post> posts;
    Texts ran;
};
void PrintTo(const CoalesceCase& c, std::ostream* os) { *os << c.title; }

class CoalescingPosterTest : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(CoalescingPosterTest, RunsTheLatestOfEachFieldAndEveryPlainPostInOrder) {
    fakes::QueuePoster gui;
    CoalescingPoster poster(gui);
    Texts ran;
    for (const Post& p : GetParam().posts) {
        auto task = [&ran, text = p.text] { ran.push_back(text); };
        if (p.field < 0) {
            poster.post(task);
        } else {
            poster.postLatest(p.field, task);
        }
    }
    // However many were posted, the GUI thread has one batch to run.
    EXPECT_EQ(gui.pending(), 1u);
    gui.drain();
    EXPECT_EQ(ran, GetParam().ran);
    EXPECT_EQ(poster.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoalescingPosterTest,
    ::testing::Values(
        CoalesceCase{"SameFieldKeepsTheLatest", {{1, "a1"}, {1, "a2"}, {1, "a3"}}, {"a3"}},
        CoalesceCase{"FieldsKeepTheOrderOfTheirLastUpdates",
                     {{1, "a1"}, {2, "b1"}, {1, "a2"}, {3, "c1"}, {2, "b2"}},
                     {"a2", "c1", "b2"}},
        CoalesceCase{"PlainPostsAreBarriersAndAllRun",
                     {{1, "a1"}, {-1, "list1"}, {1, "a2"}, {-1, "list2"}, {-1, "list3"}, {1, "a3"}, {1, "a4"}},
                     {"a1", "list1", "a2", "list2", "list3", "a4"}},
        CoalesceCase{"OnlyPlainPosts", {{-1, "x"}, {-1, "y"}, {-1, "x"}}, {"x", "y", "x"}}),
    [](const auto& info) { return info.param.title; });

// One step of a sequence: a plain post, a field update, a state told through
// postUnlessRepeated, or the GUI thread running what is queued.
struct Step {
    enum Kind { Plain, Latest, State, Run } kind;
    int number = 0;  // the field or the state
    std::string text;
};

struct RepeatCase {
    std::string title;
    std::vector<Step> steps;
    Texts ran;
    std::size_t wakes;  // batches handed to the GUI thread
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.title; }

class RepeatedStateTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedStateTest, QueuesAStateAgainOnlyAfterAnotherPost) {
    fakes::QueuePoster gui;
    CoalescingPoster poster(gui);
    Texts ran;
    std::size_t wakes = 0;
    for (const Step& step : GetParam().steps) {
        auto task = [&ran, text = step.text] { ran.push_back(text); };
        switch (step.kind) {
            case Step::Plain:
                poster.post(task);
                break;
            case Step::Latest:
                poster.postLatest(step.number, task);
                break;
            case Step::State:
                poster.postUnlessRepeated(step.number, task);
                break;
            case Step::Run:
                wakes += gui.drain();
                break;
        }
    }
    wakes += gui.drain();
    EXPECT_EQ(ran, GetParam().ran);
    EXPECT_EQ(wakes, GetParam().wakes);
    EXPECT_EQ(poster.pending(), 0u);
}

const Step RUN{Step::Run, 0, ""};

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedStateTest,
    ::testing::Values(
        RepeatCase{"RepeatQueuedOnce", {{Step::State, 1, "absent"}, {Step::State, 1, "absent"}}, {"absent"}, 1},
        // The GUI thread is not woken at all for a state it has already taken.
        RepeatCase{"RepeatAfterTheQueueRanWakesNothing",
                   {{Step::State, 1, "absent"}, RUN, {Step::State, 1, "absent"}, RUN, {Step::State, 1, "absent"}},
                   {"absent"},
                   1},
        RepeatCase{"PlainPostBetweenQueuesItAgain",
                   {{Step::State, 1, "absent"}, RUN, {Step::Plain, 0, "why"}, {Step::State, 1, "absent"},
                    {Step::State, 1, "absent"}},
                   {"absent", "why", "absent"},
                   2},
        RepeatCase{"FieldUpdateBetweenQueuesItAgain",
                   {{Step::State, 1, "absent"}, {Step::Latest, 4, "codec"}, {Step::State, 1, "absent"}},
                   {"absent", "codec", "absent"},
                   1},
        RepeatCase{"OtherStateBetweenQueuesItAgain",
                   {{Step::State, 1, "absent"}, {Step::State, 2, "other"}, {Step::State, 1, "absent"}},
                   {"absent", "other", "absent"},
                   1},
        // A state's task is a barrier, as a plain post is.
        RepeatCase{"StateIsABarrierForFieldUpdates",
                   {{Step::Latest, 4, "codec 1"}, {Step::State, 1, "absent"}, {Step::Latest, 4, "codec 2"},
                    {Step::Latest, 4, "codec 3"}},
                   {"codec 1", "absent", "codec 3"},
                   1}),
    [](const auto& info) { return info.param.title; });

TEST(CoalescingPoster, ATaskThatPostsHasItsPostRunInTheSameTurn) {
    fakes::QueuePoster gui;
    CoalescingPoster poster(gui);
    Texts ran;
    poster.post([&] {
        ran.push_back("first");
        poster.postLatest(7, [&] { ran.push_back("posted by first"); });
    });
    EXPECT_EQ(gui.drain(), 1u);
    EXPECT_EQ(ran, (Texts{"first", "posted by first"}));
}

// Runs the tasks posted to it one at a time, as a GUI thread takes its events.
class StepPoster : public PostFacility {
public:
    void post(Task task) override { tasks_.push_back(std::move(task)); }
    void runOne() {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
    }
    std::size_t pending() const { return tasks_.size(); }

private:
    std::deque<Task> tasks_;
};

// The GUI thread's other events (a close, a click) get their turn between batches.
TEST(CoalescingPoster, ALongQueueRunsInBatchesEachBehindTheOtherEvents) {
    StepPoster gui;
    CoalescingPoster poster(gui, 10);
    int ran = 0;
    bool otherRan = false;
    for (int i = 0; i < 25; ++i) poster.post([&] { ++ran; });
    gui.post([&] { otherRan = true; });
    ASSERT_EQ(gui.pending(), 2u);

    gui.runOne();
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(gui.pending(), 2u);  // the other event, then the next batch
    gui.runOne();
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(ran, 10);
    gui.runOne();
    EXPECT_EQ(ran, 20);
    gui.runOne();
    EXPECT_EQ(ran, 25);
    EXPECT_EQ(gui.pending(), 0u);
    EXPECT_EQ(poster.pending(), 0u);
}

// A burst posted from another thread while the GUI thread runs: every field's
// values are shown in the order posted, the last one last, and the plain posts
// all run, in order.
TEST(CoalescingPoster, BurstFromAnotherThreadIsShownInOrderEndingWithTheLatest) {
    constexpr int COUNT = 3000;
    fakes::QueuePoster gui;
    CoalescingPoster poster(gui);
    std::vector<int> codec;
    std::vector<int> state;
    std::vector<int> lists;
    std::atomic<bool> done{false};
    std::thread link([&] {
        for (int i = 0; i < COUNT; ++i) {
            poster.postLatest(9, [&codec, i] { codec.push_back(i); });
            poster.postLatest(3, [&state, i] { state.push_back(i); });
            if (i % 500 == 0) poster.post([&lists, i] { lists.push_back(i); });
        }
        done = true;
    });
    while (!done) gui.drain();
    link.join();
    gui.drain();

    for (const auto* shown : {&codec, &state}) {
        ASSERT_FALSE(shown->empty());
        EXPECT_TRUE(std::is_sorted(shown->begin(), shown->end()));
        EXPECT_EQ(std::adjacent_find(shown->begin(), shown->end()), shown->end());
        EXPECT_EQ(shown->back(), COUNT - 1);
    }
    EXPECT_EQ(lists, (std::vector<int>{0, 500, 1000, 1500, 2000, 2500}));
    EXPECT_EQ(poster.pending(), 0u);
}

}  // namespace
}  // namespace corvane
