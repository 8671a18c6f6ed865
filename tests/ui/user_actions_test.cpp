// The user's actions on the window itself: real clicks on switches, radio
// buttons and entries, and the device list's menu.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/uiaction.h>

#include "base/diag.h"
#include "protocol/broadcast_text.h"
#include "ui/broadcast_devices.h"
#include "ui/device_menu.h"
#include "ui/switches.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

using ui::SwitchKind;

// Simulated input goes through the windowing system to whatever lies under the pointer or has the
// focus. A widget must therefore be on screen to be clicked, and an entry must be clicked before
// type() or enter() can reach it.
class UserActionsTest : public WindowTest {
protected:
    void SetUp() override {
        buildWindow();
        detect("2.1.5");
        settle();
    }

    // A real click in the middle of `widget`, then the toolkit's turn.
    void click(wxWindow* widget) {
        // A hidden widget still has a rectangle, and a click there would land on something else.
        // The assertion leaves only this helper; the test itself goes on.
        ASSERT_TRUE(widget->IsShownOnScreen()) << widget->GetName();
        // Screen coordinates, as MouseMove expects, not coordinates relative to the parent.
        const wxRect rect = widget->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
        // The move is handled before the press, so the toolkit already knows which widget the
        // pointer is over.
        wxYield();
        sim.MouseClick();
        wxYield();
        settle();
    }

    void type(const char* text) {
        wxUIActionSimulator sim;
        sim.Text(text);
        wxYield();
        settle();
    }

    void enter() {
        wxUIActionSimulator sim;
        sim.Char(WXK_RETURN);
        wxYield();
        settle();
    }
};

// Takes each switch from off to on by its check box, then off and on again by its button. After
// each step the stored state, the box and the picture must agree, whichever of the two widgets was
// clicked.
TEST_F(UserActionsTest, ClickingCheckBoxOrButtonTogglesTheSwitchOnce) {
    struct Case {
        SwitchKind kind;
        // Pointers to members let the table name widgets without a window; they are resolved
        // against w() inside the loop.
        wxCheckBox* ui::Window::*checkBox;
        wxBitmapButton* ui::Window::*button;
        const char* label;
    };
    const Case cases[] = {
        {SwitchKind::PreferLea, &ui::Window::preferLeaCheckBox, &ui::Window::preferLeButton,
         "Prefer using LE audio for dual-mode devices"},
        {SwitchKind::PublicBroadcast, &ui::Window::publicBroadcastCheckBox, &ui::Window::publicBroadcastButton,
         "Public broadcast"},
        {SwitchKind::BroadcastHighQuality, &ui::Window::broadcastHighQualityCheckBox,
         &ui::Window::broadcastHighQualityButton, "Broadcast high-quality music, otherwise, voice"},
        {SwitchKind::BroadcastEncrypt, &ui::Window::broadcastEncryptCheckBox, &ui::Window::broadcastEncryptButton,
         "Encrypt broadcast; please set a key first"},
        {SwitchKind::Led, &ui::Window::ledCheckBox, &ui::Window::ledEnableButton, "LED"},
        {SwitchKind::AptxLossless, &ui::Window::aptxLosslessCheckBox, &ui::Window::aptxLosslessEnableButton,
         "aptX Lossless"},
        {SwitchKind::GattClient, &ui::Window::gattClientWithBroadcastCheckBox,
         &ui::Window::gattClientWithBroadcastEnableButton, "GATT Client"},
    };
    for (const Case& c : cases) {
        // The two feature rows show only in their audio mode.
        if (c.kind == SwitchKind::AptxLossless) windowObserver().audioModeInd(0);
        // Mode 0 brings up the aptX Lossless row and mode 2 the GATT Client row. The settle()
        // below lets the change take effect before click() asserts that the box is visible.
        if (c.kind == SwitchKind::GattClient) windowObserver().audioModeInd(2);
        settle();
        wxCheckBox* box = w().*c.checkBox;
        wxBitmapButton* button = w().*c.button;
        const std::string on = std::string("Toggle switch for ") + c.label + " On";
        const std::string off = std::string("Toggle switch for ") + c.label + " Off";

        click(box);
        EXPECT_TRUE(pumpUntil([&] { return ui::switchState(c.kind); })) << c.label;
        EXPECT_TRUE(box->GetValue()) << c.label;
        EXPECT_TRUE(showsImage(button, w().on)) << c.label;
        EXPECT_EQ(button->GetToolTipText(), on);

        click(button);
        EXPECT_TRUE(pumpUntil([&] { return !ui::switchState(c.kind); })) << c.label;
        EXPECT_FALSE(box->GetValue()) << c.label;
        EXPECT_TRUE(showsImage(button, w().off)) << c.label;
        EXPECT_EQ(button->GetToolTipText(), off);

        click(button);
        // The wait returns the first time the state is seen on, so by itself it cannot tell one
        // toggle from two.
        EXPECT_TRUE(pumpUntil([&] { return ui::switchState(c.kind); })) << c.label;
        EXPECT_TRUE(box->GetValue()) << c.label;
        settle();  // a second toggle from the same click would show here
        EXPECT_TRUE(ui::switchState(c.kind)) << c.label;
    }
}

TEST_F(UserActionsTest, TurningOneSwitchOnLeavesTheOthersTooltips) {
    click(w().broadcastHighQualityButton);
    ASSERT_TRUE(pumpUntil([&] { return ui::switchState(SwitchKind::BroadcastHighQuality); }));
    EXPECT_EQ(w().broadcastHighQualityButton->GetToolTipText(),
              "Toggle switch for Broadcast high-quality music, otherwise, voice On");
    EXPECT_EQ(w().publicBroadcastButton->GetToolTipText(), "Toggle switch for Public broadcast Off");
    // Two spaces before "Off" are expected while this switch has not been toggled; once toggled,
    // its tooltip has one, as the test above checks.
    EXPECT_EQ(w().ledEnableButton->GetToolTipText(), "Toggle switch for LED  Off");
}

TEST_F(UserActionsTest, PickingAnAudioModeShowsItAtOnce) {
    // Starts in the mode that shows the aptX Lossless row, so that its disappearance below is a
    // real change. No further audioModeInd() is sent: what follows has to come from the clicks
    // themselves.
    windowObserver().audioModeInd(0);
    settle();
    click(w().audioModeBroadcastRadioButton);
    EXPECT_TRUE(pumpUntil([&] { return !w().pairedDevicesSb->IsEnabled(); }));
    EXPECT_TRUE(w().audioModeBroadcastRadioButton->GetValue());
    EXPECT_TRUE(w().gattClientWithBroadcastCheckBox->IsShown());
    EXPECT_FALSE(w().aptxLosslessCheckBox->IsShown());

    click(w().audioModeGamingRadioButton);
    // Gaming mode enables the paired devices again and shows neither feature row, unlike mode 0
    // and broadcast mode, which show one each.
    EXPECT_TRUE(pumpUntil([&] { return w().pairedDevicesSb->IsEnabled(); }));
    EXPECT_FALSE(w().gattClientWithBroadcastCheckBox->IsShown());
    EXPECT_FALSE(w().aptxLosslessCheckBox->IsShown());
}

TEST_F(UserActionsTest, NameEntryTracesOnEnterAndFocusLossKeyEntryNever) {
    diag::Recorder trace;
    click(w().broadcastNameEntry);
    type("Kitchen");
    enter();
    // Counts add up over the test: Enter brings the first trace and the loss of focus the second.
    // The comparison is exact, so a duplicate trace seen by the wait makes it time out.
    EXPECT_TRUE(pumpUntil([&] { return trace.count("new broadcast name Kitchen") == 1; }));
    click(w().broadcastKeyEntry);  // the name entry loses the focus
    EXPECT_TRUE(pumpUntil([&] { return trace.count("new broadcast name Kitchen") == 2; }));

    type("s3cr3tKey");
    enter();
    // Enter and the loss of focus are the two triggers that trace the name, so the key entry is
    // put through both.
    click(w().broadcastNameEntry);
    // Once the name entry has the focus, the key entry has lost it, and a trace caused by that
    // would be among the lines searched below.
    EXPECT_TRUE(pumpUntil([&] { return w().broadcastNameEntry->HasFocus(); }));
    // Shows that the key really was typed; with an empty entry the search below would pass without
    // proving anything.
    EXPECT_EQ(w().broadcastKeyEntry->GetValue(), "s3cr3tKey");
    for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(UserActionsTest, DeviceMenuFirstItemBySourceStateAndSelection) {
    // Three names, so that the selections 0 to 2 used in the table exist.
    windowObserver().pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro", "Pixel Buds"});
    struct Case {
        int sourceState;
        int selection;  // wxNOT_FOUND: none
        const char* first;
        // Empty when nothing is selected, which is kept apart from 0, the first row.
        std::optional<int> index;
    };
    // In states 4 and 6 row 0 offers "Disconnect", while rows 1 and 2 offer "Connect"; in state 3
    // row 0 offers "Connect" as well. With no selection the state alone decides: 0 gives "Connect"
    // and 11 gives "Disconnect".
    const Case cases[] = {
        {6, 0, "Disconnect", 0},        {6, 1, "Connect", 1},      {3, 0, "Connect", 0},
        {4, 0, "Disconnect", 0},        {4, 2, "Connect", 2},      {0, wxNOT_FOUND, "Connect", std::nullopt},
        {11, wxNOT_FOUND, "Disconnect", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.selection == wxNOT_FOUND) {
            w().pairedDeviceListbox->SetSelection(wxNOT_FOUND);
        } else {
            w().pairedDeviceListbox->SetSelection(c.selection);
        }
        // Built after the selection is set, because the label and index are expected to reflect
        // it. The menu is inspected without being popped up, so no menu loop has to be ended.
        ui::PopMenu menu(w().pairedDeviceListbox, c.sourceState);
        ASSERT_EQ(menu.GetMenuItemCount(), 2u);
        EXPECT_EQ(menu.FindItemByPosition(0)->GetItemLabelText(), c.first) << c.sourceState << " " << c.selection;
        EXPECT_EQ(menu.FindItemByPosition(1)->GetItemLabelText(), "Delete");
        EXPECT_EQ(menu.index, c.index);
        EXPECT_EQ(menu.parent, w().pairedDeviceListbox);
    }
}

// The check both entries apply before anything is sent. A CR or LF would end
// the command line early; no control character is anything a user types.
// Each one is tried alone inside ordinary text, next to the printable
// characters around it, which pass.
TEST(BroadcastTextCheck, EveryControlCharacterAloneIsRefused) {
    // For U+0085 the lead byte is 0xC0 | 2 = C2 and the second is 0x80 | 5 = 85. U+0000 becomes a
    // string of one NUL byte, not an empty one.
    const auto codePoint = [](unsigned cp) {  // one code point below U+0800 in UTF-8
        if (cp < 0x80) return std::string(1, static_cast<char>(cp));
        return std::string{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    };
    struct Case {
        unsigned cp;
        bool valid;
    };
    std::vector<Case> cases;
    for (unsigned cp = 0x00; cp <= 0x1F; ++cp) cases.push_back({cp, false});  // C0
    cases.push_back({0x7F, false});                                              // DEL
    for (unsigned cp = 0x80; cp <= 0x9F; ++cp) cases.push_back({cp, false});  // C1, NEL (U+0085) among them
    // 0x20, 0x7E and 0xA0 border the refused ranges. U+0100 is C4 80 and U+0142 is C5 82: their
    // second bytes look like C1 values, so a check on single bytes instead of code points would
    // wrongly refuse them.
    for (unsigned cp : {0x20u, 0x21u, 0x7Eu, 0xA0u, 0xE9u, 0xFFu, 0x100u, 0x142u}) cases.push_back({cp, true});
    for (const Case& c : cases) {
        // Joined as std::string, so the NUL of U+0000 stays inside the text instead of ending it.
        const std::string text = "Ab" + codePoint(c.cp) + "cd";
        const std::string what = wxString::Format("U+%04X", c.cp).ToStdString();
        EXPECT_EQ(validBroadcastText(text, BROADCAST_NAME_MAX_BYTES), c.valid) << "name with " << what;
        EXPECT_EQ(validBroadcastText(text, BROADCAST_KEY_MAX_BYTES), c.valid) << "key with " << what;
    }
    // At either end, and between characters whose later bytes fall in 0x80-0x9F (U+20AC is E2 82 AC),
    // which pass on their own.
    const std::string euro = "\xE2\x82\xAC";
    // The third text holds U+0085 (C2 85) between two euro signs, so the check has to find it
    // among continuation bytes that are allowed.
    for (const std::string& text : {std::string("\rHall"), std::string("Hall\r"), euro + "\xC2\x85" + euro}) {
        EXPECT_FALSE(validBroadcastText(text, BROADCAST_NAME_MAX_BYTES)) << ::testing::PrintToString(text);
    }
    // Differs from the refused text only in the byte A0 for 85: U+00A0 is the first code point
    // after C1.
    EXPECT_TRUE(validBroadcastText(euro + "\xC2\xA0" + euro, BROADCAST_NAME_MAX_BYTES));
}

}  // namespace
}  // namespace corvane::test
