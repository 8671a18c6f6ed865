// corvanectl's device commands carried out in the window: a position on the
// device list is taken only when the list holds a device there.
#include <gtest/gtest.h>
#include <wx/listbox.h>

#include <string>
#include <vector>

#include "base/diag.h"
#include "protocol/wren_parser.h"
#include "statemachine/wren_state_machine.h"
#include "tests/statemachine/memory_facility.h"
#include "ui/app_frame.h"
#include "ui/window_commands.h"
#include "ui/wren_sm_delegate.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

// The state machine's observer calls run where they are posted; nothing here listens.
class RunAtOnce : public PostFacility {
public:
    // Runs the task on the caller's thread before returning, so the state machine's observer calls
    // need no pumping.
    void post(Task task) override { task(); }
};

// Puts a connected state machine behind the window, with its link writing to memory, so a test can
// compare what a command sent with what was there before.
class WindowCommandsTest : public WindowTest {
protected:
    void SetUp() override {
        buildWindow();
        detect("2.1.5");
        settle();
        ASSERT_TRUE(sm.link().monitor_port());
        // Fed in as if the dongle had sent them, to bring the machine to CONNECTED, which is
        // asserted before the window gets it.
        for (const char* line : {"VR=1.2.3", "AM=01", "ST=04", "LA=01", "LF=01", "BM=05", "BN=Stage",
                                 "FN=00,A1B2C3D4E5F6,Alpha", "FN=01,112233445566", "FN=02", "FT=06", "AC=03"}) {
            sm.handleMessage(WrenParser().run(line));
        }
        ASSERT_EQ(sm.state(), WrenStateMachine::CONNECTED);
        ui::attachStateMachine(&sm);
        // The machine reports to `quiet`, not to the window, so the window's list is filled
        // directly.
        ui::windowObserver().pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro", "Pixel Buds"});
        ui::enable_settings_widgets(true);
        settle();
    }
    void TearDown() override {
        // Detached before the window closes; the base class does so only after closing it.
        ui::attachStateMachine(nullptr);
        WindowTest::TearDown();
    }

    diag::Recorder trace;  // keeps the link's lines off standard output
    MemoryFacility facility;
    WrenStateMachineDelegate quiet;
    // Hides the base fixture's poster, which the window and detect() still use.
    RunAtOnce poster;
    // Declared last, so the three objects it is given are constructed before it and destroyed
    // after it.
    WrenStateMachine sm{quiet, poster, facility};
};

TEST_F(WindowCommandsTest, ADevicePositionIsTakenOnlyWithinTheList) {
    const int count = static_cast<int>(w().pairedDeviceListbox->GetCount());
    ASSERT_EQ(count, 3);
    const struct {
        RemoteCommand::Kind kind;
        const char* frame;
    } kinds[] = {{RemoteCommand::Kind::Toggle, "BC:TC="}, {RemoteCommand::Kind::Forget, "BC:CP="}};
    for (const auto& k : kinds) {
        // With three devices these are -1, 2 and 3: just below the list, its last row and just
        // past it. Only 2 may be sent.
        for (const int index : {-1, count - 1, count}) {
            SCOPED_TRACE(std::string(k.frame) + " at " + std::to_string(index));
            RemoteCommand command;
            command.kind = k.kind;
            command.index = index;
            // Earlier commands remain in the facility's record, so each case is measured against
            // this count.
            const std::size_t before = facility.written().size();
            int answers = 0;
            const std::optional<std::string> refusal =
                ui::WindowCommands().carry(command, [&](const CommandResult&) { ++answers; });
            const std::vector<std::string> written = facility.written();
            if (index >= 0 && index < count) {
                EXPECT_EQ(refusal, std::nullopt);
                ASSERT_EQ(written.size(), before + 1);
                // rfind from position 0 tests for a prefix: the command name is checked, not the
                // device that follows it.
                EXPECT_EQ(written.back().rfind(k.frame, 0), 0u) << written.back();
                sm.handleMessage(WrenParser().run("OK"));  // settled, so that the next command goes out at once
                EXPECT_EQ(answers, 1);
            } else {
                EXPECT_EQ(refusal, std::optional<std::string>("the device list has no device at that position"));
                EXPECT_EQ(written.size(), before) << "sent: " << written.back();
            }
        }
    }
}

}  // namespace
}  // namespace corvane::test
