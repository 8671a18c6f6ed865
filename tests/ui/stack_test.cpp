// The window wired through the whole stack: state machine, link over a
// pseudo-terminal, and the dongle simulator at the other end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include "base/diag.h"
#include "ui/broadcast_devices.h"
#include "ui/device_menu.h"
#include "ui/switches.h"
#include "ui/text_tables.h"
#include "stack_fixture.h"

namespace corvane::test {
namespace {

using ui::SwitchKind;

void click(wxWindow* widget) {
    const wxRect rect = widget->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
    wxYield();
    sim.MouseClick();
    wxYield();
}

void search(wxSearchCtrl* entry, const std::string& text) {
    entry->ChangeValue(wxString::FromUTF8(text));
    wxCommandEvent event(wxEVT_SEARCH, entry->GetId());
    event.SetEventObject(entry);
    event.SetString(entry->GetValue());
    entry->ProcessWindowEvent(event);
}

class WholeStackTest : public StackTest {};

TEST_F(WholeStackTest, RefusedLedChangeShowsTheOldValueAgain) {
    sim::DongleState state;
    state.feature = 6;  // LED off, aptX Lossless and GATT client on
    startStack(state);
    ASSERT_FALSE(w().ledCheckBox->GetValue());
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Use Brisco dongle on  ttyACM0");
    sim->refuse("FT", 1);
    const std::size_t from = sim->commandCount();

    click(w().ledEnableButton);
    ASSERT_TRUE(received("BC:FT=07", from));
    // Until the answer arrives the window shows the user's choice; ER=01 puts the old value back.
    ASSERT_TRUE(pumpUntil([&] { return !ui::switchState(SwitchKind::Led) && !w().ledCheckBox->GetValue(); }));
    EXPECT_TRUE(showsImage(w().ledEnableButton, w().off));
    EXPECT_EQ(w().ledEnableButton->GetToolTipText(), "Toggle switch for LED Off");
    // The restored value is only shown, never sent back.
    EXPECT_EQ(sentBy(from), std::vector<std::string>{"BC:FT=07"});
}

TEST_F(WholeStackTest, EachUserActionCallsItsOperation) {
    startStack();  // feature 5, broadcast mode 5, audio mode 0
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"LED off", [] { ui::led_enable_switch_set(false); }, {"BC:FT=04"}},
        {"aptX Lossless on", [] { ui::aptxLossless_enable_switch_set(true); }, {"BC:FT=06"}},
        {"GATT client off", [] { ui::gatt_client_enable_switch_set(false); }, {"BC:FT=02"}},
        {"prefer LE audio on", [] { ui::prefer_lea_enable_switch_set(true); }, {"BC:LF=01"}},
        {"public broadcast on", [] { ui::public_broadcast_enable_switch_set(true); }, {"BC:BM=07"}},
        {"high quality off", [] { ui::broadcast_high_quality_switch_set(false); }, {"BC:BM=03"}},
        {"encrypt off", [] { ui::broadcast_encrypt_switch_set(false); }, {"BC:BM=02"}},
        {"add device", [this] { click(w().newPairingButton); }, {"BC:IQ"}},
        {"clear all", [this] { click(w().clearAllButton); }, {"BC:CP"}},
    };
    for (const Case& c : cases) {
        const std::size_t from = sim->commandCount();
        c.act();
        if (!c.sent.empty()) {
            ASSERT_TRUE(received(c.sent.back(), from)) << c.what << ": " << ::testing::PrintToString(commandsFrom(0));
        }
        EXPECT_EQ(sentBy(from), c.sent) << c.what;
    }
}

TEST_F(WholeStackTest, PickingBroadcastSendsTheModeAndIndicationsSendNothing) {
    startStack();
    std::size_t from = sim->commandCount();
    click(w().audioModeBroadcastRadioButton);
    ASSERT_TRUE(received("BC:AM=02", from));
    EXPECT_FALSE(w().pairedDevicesSb->IsEnabled());

    // What the dongle reports is shown and not sent back.
    from = sim->commandCount();
    sim->setFeature(2);
    sim->setSourceState(5);
    sim->setLeAudioState(5);
    sim->setCodec(10, 200, 900);
    for (const char* header : {"FT", "ST", "LA", "AC"}) sim->indicate(header);
    ASSERT_TRUE(pumpUntil([&] {
        return w().codecInUseText->GetLabel() == wxString::FromUTF8("aptX™ Lossless @ 900Kbps RSSI -56dBm");
    }));
    EXPECT_TRUE(w().aptxLosslessCheckBox->GetValue());
    EXPECT_FALSE(w().ledCheckBox->GetValue());
    EXPECT_FALSE(w().gattClientWithBroadcastCheckBox->GetValue());
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Audio starting");
    EXPECT_EQ(w().leaStateText->GetLabel(), "Broadcast streaming");
    EXPECT_EQ(sentBy(from), std::vector<std::string>{});
}

TEST_F(WholeStackTest, BroadcastNameAndKeyLimitsInUtf8Bytes) {
    startStack();
    const std::string euro = "€";  // three bytes
    std::string tenEuros, elevenEuros;
    for (int i = 0; i < 10; ++i) tenEuros += euro;
    elevenEuros = tenEuros + euro;
    struct Case {
        bool key;
        std::string text;
        bool sent;
    };
    const Case cases[] = {
        {false, std::string(30, 'n'), true},
        {false, std::string(31, 'n'), false},
        {false, tenEuros, true},
        {false, elevenEuros, false},
        {false, "", false},
        {false, "Kitchen\r\nBC:CP", false},  // a second command smuggled into the line
        {false, "Kitchen\rBC:CP", false},    // a CR alone ends the line as well
        {false, "Kitchen\nBC:CP", false},
        {false, "Tab\tName", false},
        {false, "Bell\x7F", false},
        {false, "Next\xC2\x85" "Line", false},  // NEL, a C1 control
        {false, "No\xC2\xA0" "Break", true},  // the first character after the C1 controls
        {true, std::string(16, 'k'), true},
        {true, std::string(17, 'k'), false},
        {true, "", false},
        {true, "key\nBC:CP", false},
        {true, "key\rBC:CP", false},
    };
    for (const Case& c : cases) {
        diag::Recorder trace;
        const std::size_t from = sim->commandCount();
        search(c.key ? w().broadcastKeyEntry : w().broadcastNameEntry, c.text);
        const std::vector<std::string> expected =
            c.sent ? std::vector<std::string>{(c.key ? "BC:BE=" : "BC:BN=") + c.text} : std::vector<std::string>{};
        EXPECT_EQ(sentBy(from), expected) << c.text;
        if (c.key) {
            for (const std::string& line : trace.lines()) {
                if (!c.text.empty()) {
                    EXPECT_EQ(line.find(c.text), std::string::npos) << line;
                }
            }
        } else {
            EXPECT_EQ(trace.count("new broadcast name " + c.text), 1u) << c.text;
        }
    }
}

TEST_F(WholeStackTest, LeavingTheNameEntrySendsTheShownNameAgain) {
    startStack();
    ASSERT_EQ(w().broadcastNameEntry->GetValue(), "Brisco Broadcast");
    click(w().broadcastNameEntry);
    ASSERT_TRUE(pumpUntil([&] { return w().broadcastNameEntry->HasFocus(); }));
    const std::size_t from = sim->commandCount();
    click(w().pairedDeviceListbox);
    ASSERT_TRUE(received("BC:BN=Brisco Broadcast", from));
}

TEST_F(WholeStackTest, DeviceMenuItemsSendTheSelectedIndex) {
    sim::DongleState state;
    state.devices.push_back({"D0D1D2D3D4D5", "Pixel Buds"});
    state.sourceState = 6;
    startStack(state);
    ASSERT_EQ(w().pairedDeviceListbox->GetCount(), 3u);
    struct Case {
        int selection;
        int item;
        const char* label;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {0, ui::PopMenu::ID_CONNECTION, "Disconnect", {"BC:TC=00"}},
        {1, ui::PopMenu::ID_CONNECTION, "Connect", {"BC:TC=01"}},
        {2, ui::PopMenu::ID_DELETE, "Connect", {"BC:CP=02"}},
        {wxNOT_FOUND, ui::PopMenu::ID_CONNECTION, "Disconnect", {}},
        {wxNOT_FOUND, ui::PopMenu::ID_DELETE, "Disconnect", {}},
    };
    for (const Case& c : cases) {
        w().pairedDeviceListbox->SetSelection(c.selection);
        ui::PopMenu menu(w().pairedDeviceListbox, sm->sourceState().value_or(-1));
        EXPECT_EQ(menu.FindItemByPosition(0)->GetItemLabelText(), c.label) << c.selection;
        const std::size_t from = sim->commandCount();
        menu.SendEvent(c.item);
        EXPECT_EQ(sentBy(from), c.sent) << c.selection << " " << c.item;
    }
}

TEST_F(WholeStackTest, UnplugAndReplug) {
    startStack();
    w().pairedDeviceListbox->SetSelection(1);
    sim->unplug();
    ASSERT_TRUE(pumpUntil([&] { return frame->GetStatusBar()->GetStatusText() == "Please insert your Brisco dongle"; }));
    ASSERT_TRUE(drain(*poster));
    EXPECT_EQ(w().pairedDeviceListbox->GetCount(), 0u);
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    EXPECT_FALSE(w().audioModeSb->IsEnabled());
    // The codec text stays as it was.
    EXPECT_EQ(w().codecInUseText->GetLabel(), wxString::FromUTF8("aptX™ Adaptive @ 420Kbps RSSI -60dBm"));

    facility->registerPort("ttyACM0", "USB VID:PID=0A12:4007 SER=QTX748-0001 LOCATION=1-1", sim->replug());
    ASSERT_TRUE(pumpUntil([&] { return w().pairedDeviceListbox->GetCount() == 2u && w().settingsPanel->IsEnabled(); }));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Use Brisco dongle on  ttyACM0");
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// Requests the list's context menu as a right click does; true when a menu
// opened (it is closed again at once).
bool contextMenuOpens(wxListBox* list) {
    bool opened = false;
    auto onOpen = [&](wxMenuEvent& event) {
        opened = true;
        event.Skip();
        // Close the menu from inside its own loop.
        list->CallAfter([] {
            wxUIActionSimulator sim;
            sim.Char(WXK_ESCAPE);
        });
    };
    list->Bind(wxEVT_MENU_OPEN, onOpen);
    const wxRect rect = list->GetScreenRect();
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, list->GetId(), wxPoint(rect.x + 20, rect.y + 10));
    event.SetEventObject(list);
    list->ProcessWindowEvent(event);  // returns once the menu has closed
    list->Unbind(wxEVT_MENU_OPEN, onOpen);
    return opened;
}

TEST_F(WholeStackTest, ContextMenuOpensOnlyOnceTheSourceStateIsKnown) {
    startStack();
    w().pairedDeviceListbox->SetSelection(0);
    EXPECT_TRUE(contextMenuOpens(w().pairedDeviceListbox));

    // A state machine that has not met a dongle yet.
    PtyFacility noPorts;
    GatedObserver idle;
    WxPoster idlePoster;
    WrenStateMachine fresh(idle, idlePoster, noPorts);
    ASSERT_FALSE(fresh.sourceState().has_value());
    attachStateMachine(&fresh);
    EXPECT_FALSE(contextMenuOpens(w().pairedDeviceListbox));
    attachStateMachine(sm);
}

// A burst of indications written at once: the state machine handles every
// one, the window ends showing the last, and a switch clicked during the
// burst still reaches the dongle.
TEST_F(WholeStackTest, BurstOfIndicationsEndsShowingTheLastAndTheWindowStaysResponsive) {
    constexpr int COUNT = 3000;
    startStack();
    diag::Recorder trace;
    const std::size_t from = sim->commandCount();
    for (int i = 0; i < COUNT; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "AC=06,C4,%04X", i);
        sim->send(line);
    }
    click(w().ledEnableButton);  // feature 5: LED on, so off
    EXPECT_TRUE(received("BC:FT=04", from));

    const wxString last = ui::codecText(6, 0xC4, COUNT - 1);
    EXPECT_TRUE(pumpUntil([&] {
        return w().codecInUseText->GetLabel() == last &&
               trace.count("WrenStateMachine: handleMessage AC") == static_cast<std::size_t>(COUNT);
    })) << w().codecInUseText->GetLabel() << ", " << trace.count("WrenStateMachine: handleMessage AC") << " handled";
}

// A dongle listed but refused: the window says why, from the link's refusal
// through the state machine; back to the request for a dongle once it is no
// longer listed, and to the usual text once its port opens.
TEST_F(WholeStackTest, RefusedPortIsExplainedUntilUnpluggedOrOpened) {
    startStack();
    const auto status = [&] { return frame->GetStatusBar()->GetStatusText(); };
    const wxString inUse =
        "The dongle's port is in use by another program; Corvane connects once that program lets it go";
    const std::string hwid = "USB VID:PID=0A12:4007 SER=QTX748-0001 LOCATION=1-1";
    facility->setOpenErrno(EBUSY);
    facility->unregisterPort("ttyACM0");  // unplugged: no longer listed
    sim->unplug();
    ASSERT_TRUE(pumpUntil([&] { return status() == "Please insert your Brisco dongle"; }));
    facility->registerPort("ttyACM0", hwid, sim->replug());
    ASSERT_TRUE(pumpUntil([&] { return status() == inUse; }));
    EXPECT_FALSE(w().settingsPanel->IsEnabled());

    facility->unregisterPort("ttyACM0");
    ASSERT_TRUE(pumpUntil([&] { return status() == "Please insert your Brisco dongle"; }));
    facility->registerPort("ttyACM0", hwid, sim->slavePath());
    ASSERT_TRUE(pumpUntil([&] { return status() == inUse; }));
    facility->setOpenErrno(std::nullopt);
    ASSERT_TRUE(
        pumpUntil([&] { return status() == "Use Brisco dongle on  ttyACM0" && w().settingsPanel->IsEnabled(); }));
}

}  // namespace
}  // namespace corvane::test
