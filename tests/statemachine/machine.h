#pragma once
// A state machine driven message by message on the test thread: the link is
// opened once on an in-memory port so that every frame it writes is seen, the
// test hands it parsed messages itself, and its clock moves only when the
// test moves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/coalescing_poster.h"
#include "protocol/wren_parser.h"
#include "statemachine/wren_state_machine.h"
#include "tests/statemachine/memory_facility.h"
#include "tests/statemachine/recording.h"
#include "tests/support/stepped_clock_waits.h"

namespace corvane::test {

struct Machine {
    // With `coalesce`, the posts go through the application's coalescing queue
    // on their way to `poster`.
    explicit Machine(bool coalesce = false)
        : sm(delegate, coalesce ? coalescing : static_cast<PostFacility&>(poster), facility, LinkTimings{},
             hostPlatform(), waits) {}

    SteppedClockWaits waits;
    MemoryFacility facility;
    RecordingDelegate delegate;
    RecordingPoster poster;
    CoalescingPoster coalescing{poster};
    WrenStateMachine sm;
    std::size_t framesSeen = 0;

    // Opens the in-memory port; the state machine answers with the VR query.
    void open() { ASSERT_TRUE(sm.link().monitor_port()); }

    void feed(const std::string& line) {
        MessagePtr message = WrenParser().run(line);
        ASSERT_TRUE(message) << line;
        sm.handleMessage(message);
    }

    // Frames written since the last call, without CR LF.
    std::vector<std::string> frames() {
        auto all = facility.written();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(framesSeen), all.end());
        framesSeen = all.size();
        return fresh;
    }

    // Runs the posted calls, as the GUI thread would, and returns every observer call since the last look.
    // Only the detection may have come before the drain: every other call must wait in the post queue,
    // since the observer touches the window and this thread stands for the link thread.
    std::vector<std::string> calls() {
        std::vector<std::string> all = delegate.take();
        for (const std::string& direct : all) {
            EXPECT_TRUE(direct.rfind("deviceDetected", 0) == 0) << direct << ": called directly, not posted";
        }
        poster.drain();
        for (std::string& posted : delegate.take()) all.push_back(std::move(posted));
        return all;
    }

    std::string lastCmd() const { return test::lastCmdText(sm); }
    std::string cache() const { return test::cacheText(sm); }

    // A whole bring-up with the given version, broadcast mode and feature byte (two hex digits each).
    void bringUp(const std::string& version = "1.2.3", const std::string& bm = "05", const std::string& ft = "06") {
        open();
        for (const std::string& line :
             {"VR=" + version, std::string("AM=01"), std::string("ST=04"), std::string("LA=01"),
              std::string("LF=01"), "BM=" + bm, std::string("BN=Stage"), std::string("FN=00,A1B2C3D4E5F6,Alpha"),
              std::string("FN=01,112233445566"), std::string("FN=02"), "FT=" + ft, std::string("AC=06,C8,0384")}) {
            feed(line);
        }
        ASSERT_EQ(sm.state(), WrenStateMachine::CONNECTED);
        frames();
        calls();
    }
};

}  // namespace corvane::test
