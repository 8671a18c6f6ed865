// The window as start-up builds it: widgets, texts, initial states, layout.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "base/path_text.h"
#include "ui/search_entry.h"
#include "ui/upgrade_flow.h"
#include "ui/switches.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

using ui::SwitchKind;

// Builds the window with buildWindow() and compares what stands in it with fixed tables of names,
// texts and states. Each test builds its own window and reads it through frame and w(), which the
// fixture provides. Later tests go past the freshly built state: they write picture files, resize
// the frame or send events through the window's observer, then wait with pumpUntil() or settle()
// before measuring. expectNothingClipped() walks down the widget tree for the tests that judge the
// look.
class WindowLayoutTest : public WindowTest {};

TEST_F(WindowLayoutTest, FrameAndStatusBarAsAtStartUp) {
    buildWindow();
    EXPECT_EQ(frame->GetTitle(), "Corvane");
    // 930 x 560, or more where the system font needs more room.
    EXPECT_GE(frame->GetSize().x, 930);
    EXPECT_GE(frame->GetSize().y, 560);
    // ASSERT rather than EXPECT, because the next lines go through this pointer and would crash on
    // null.
    ASSERT_NE(frame->GetStatusBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
    EXPECT_EQ(frame->GetStatusBar()->GetName(), "Status Bar");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Initializing");
    // Holds only when the images are found; the test with withImages=false expects the opposite.
    EXPECT_TRUE(frame->GetIcon().IsOk());
}

TEST_F(WindowLayoutTest, EveryNamedWidgetExistsUnderItsParent) {
    // The table below lists dfuButton, which is not created on the other platforms.
    buildWindow(Platform::Windows);
    // Widget name first, then the name of its direct parent. A null parent stands for the frame,
    // whose own name is not written here.
    const std::pair<const char*, const char*> parentOf[] = {
        {"appPanel", nullptr},
        {"audioModeSb", "appPanel"},
        {"audioModeUpperPanel", "audioModeSb"},
        {"audioModeLowerPanel", "audioModeSb"},
        {"audioModeHighQualityRadioButton", "audioModeUpperPanel"},
        {"dongleStateSb", "audioModeUpperPanel"},
        {"dongleStateText", "dongleStateSb"},
        {"leaStateText", "leaStateSb"},
        {"codecInUseText", "codecInUseSb"},
        {"preferLeaCheckBox", "audioModeLowerPanel"},
        {"preferLeButton", "audioModeLowerPanel"},
        {"windowSb", "appPanel"},
        {"minimizeButton", "windowSb"},
        {"quitButton", "windowSb"},
        {"broadcastAndPairedDevicePanel", "appPanel"},
        {"leBroadcastSb", "broadcastAndPairedDevicePanel"},
        {"leBroadcastSwitchPanel", "leBroadcastSb"},
        {"leBroadcastEntryPanel", "leBroadcastSb"},
        {"broadcastEncryptButton", "leBroadcastSwitchPanel"},
        {"broadcastNameEntry", "leBroadcastEntryPanel"},
        {"broadcastKey", "leBroadcastEntryPanel"},
        {"pairedDevicesSb", "broadcastAndPairedDevicePanel"},
        {"pairedDevicesSbButtonPanel", "pairedDevicesSb"},
        {"newPairingButton", "pairedDevicesSbButtonPanel"},
        {"clearAllButton", "pairedDevicesSbButtonPanel"},
        {"pairedDeviceListbox", "pairedDevicesSb"},
        {"aboutSb", "appPanel"},
        {"settingsPanel", "aboutSb"},
        {"gattClientWithBroadcastEnableButton", "settingsPanel"},
        {"versionPanel", "aboutSb"},
        {"logoStaticBmp", "versionPanel"},
        {"newFirmwareUrl", "versionPanel"},
        {"dfuButton", "versionPanel"},
        {"resetExplanationLabel", "aboutSb"},
    };
    for (auto [name, parent] : parentOf) {
        wxWindow* widget = wxWindow::FindWindowByName(name, frame);
        // Stops at the first missing widget, since the next line asks it for its parent.
        ASSERT_NE(widget, nullptr) << name;
        // Compares the direct parent only, so a widget moved one level deeper fails. For
        // quitButton the parent must be windowSb; for appPanel, with its null entry, it must be
        // the frame.
        EXPECT_EQ(widget->GetParent()->GetName(), parent ? wxString(parent) : frame->GetName()) << name;
    }
}

TEST_F(WindowLayoutTest, TextsAreJoinedFromTheirPieces) {
    buildWindow();
    // Held as plain wxWindow pointers so that boxes, labels, buttons and links fit in one table.
    const std::pair<wxWindow*, const char*> texts[] = {
        {w().audioModeSb, "Audio Mode"},
        {w().audioModeHighQualityRadioButton, "High Quality (one-to-one)"},
        {w().audioModeGamingRadioButton, "Gaming (one-to-one)"},
        {w().audioModeBroadcastRadioButton, "Broadcast"},
        {w().dongleStateText, "Initializing"},
        {w().leaStateText, "Disconnected"},
        {w().codecInUseText, "None"},
        {w().preferLeaCheckBox, "Prefer using LE audio for dual-mode devices (Must be disabled for aptX™ Lossless)"},
        {w().publicBroadcastCheckBox, "Public broadcast (Must be enabled for compatibility with Auracast™)"},
        {w().broadcastHighQualityCheckBox,
         "Broadcast high-quality music, otherwise, voice (Must be disabled for compatibility with Auracast™)"},
        {w().broadcastEncryptCheckBox, "Encrypt broadcast; please set a key first"},
        {w().broadcastNameLabel, "Broadcast Name, maximum 30 characters"},
        {w().broadcastKey, "Broadcast Key, maximum 16 characters"},
        {w().pairedDevicesSb, "Most Recently Used Devices"},
        {w().newPairingButton, "Add device"},
        {w().clearAllButton, "Clear All"},
        {w().windowSb, "Window"},
        {w().minimizeButton, "Minimize to System Tray"},
        {w().quitButton, "Quit App"},
        {w().aboutSb, "Settings"},
        {w().ledCheckBox, "LED"},
        {w().aptxLosslessCheckBox, "aptX™ Lossless"},
        {w().gattClientWithBroadcastCheckBox, "GATT Client"},
        {w().versionInfo, "Version 1.1.1"},
        {w().thirdPartyLink, "Third-Party Software Licenses"},
        {w().supportLink, "Support Link"},
        {w().newFirmwareUrl, "New Firmware is available"},
        {w().dfuInfo, ""},
    };
    // The expected texts are UTF-8 and some contain ™, so they are converted explicitly rather
    // than by the current locale.
    for (auto [widget, text] : texts) EXPECT_EQ(widget->GetLabel(), wxString::FromUTF8(text)) << text;
    // The hint of an empty entry is neither its label nor its value, so it needs its own query.
    EXPECT_EQ(w().broadcastNameEntry->GetDescriptiveText(),
              "Input a new name of no more than 30 characters then press <ENTER>");
    EXPECT_EQ(w().broadcastKeyEntry->GetDescriptiveText(), "Input a new key then press <ENTER>");
    // A read-only text control in spite of its name, so its text is the value and not the label.
    EXPECT_EQ(w().resetExplanationLabel->GetValue(),
              "Disconnect and reconnect the dongle to activate configuration changes, after which it will function "
              "independently without the app.");
    EXPECT_EQ(w().logoStaticBmp->GetToolTipText(), "Brisco");
    EXPECT_EQ(w().thirdPartyLink->GetURL(), "https://www.brisco.test/support/third_lic.html");
    EXPECT_EQ(w().supportLink->GetURL(), "https://www.brisco.test/Dongle/QTX748.html");
}

TEST_F(WindowLayoutTest, SwitchesStartOffWithTheirFirstTooltip) {
    buildWindow();
    const std::pair<wxBitmapButton*, const char*> tooltips[] = {
        {w().preferLeButton, "Toggle switch for Prefer using LE audio for dual-mode devices Off"},
        {w().publicBroadcastButton, "Toggle switch for Public broadcast Off"},
        {w().broadcastHighQualityButton, "Toggle switch for Broadcast high-quality music, otherwise, voice Off"},
        {w().broadcastEncryptButton, "Toggle switch for Encrypt broadcast; please set a key first Off"},
        {w().ledEnableButton, "Toggle switch for LED  Off"},  // its own key " Off": two blanks
        {w().aptxLosslessEnableButton, "Toggle switch for aptX Lossless Off"},
        {w().gattClientWithBroadcastEnableButton, "Toggle switch for GATT Client Off"},
    };
    // Off has to show in the tooltip and in the picture alike. The missing border leaves the
    // picture alone to look like a switch.
    for (auto [button, tooltip] : tooltips) {
        EXPECT_EQ(button->GetToolTipText(), tooltip);
        EXPECT_TRUE(showsImage(button, w().off)) << tooltip;
        EXPECT_TRUE(button->HasFlag(wxBORDER_NONE)) << tooltip;
    }
    // The check boxes carry the same state as the picture buttons, so they have to agree with them
    // from the start.
    for (wxCheckBox* box : {w().preferLeaCheckBox, w().publicBroadcastCheckBox, w().broadcastHighQualityCheckBox,
                            w().broadcastEncryptCheckBox, w().ledCheckBox, w().aptxLosslessCheckBox,
                            w().gattClientWithBroadcastCheckBox}) {
        EXPECT_FALSE(box->GetValue()) << box->GetName();
    }
    // No value yet is a state of its own, different from a stored false: the LED setting is not
    // known at this point.
    EXPECT_FALSE(w().ledEnable.has_value());
}

TEST_F(WindowLayoutTest, SettingsStartDisabledAndFeatureRowsHidden) {
    // Windows, so that the upgrade button exists and its disabled state can be checked too.
    buildWindow(Platform::Windows);
    EXPECT_FALSE(w().audioModeSb->IsEnabled());
    // IsEnabled() also answers false when an ancestor is disabled, so this holds through
    // audioModeSb whatever the radio button's own flag says.
    EXPECT_FALSE(w().audioModeHighQualityRadioButton->IsEnabled());
    EXPECT_FALSE(w().broadcastAndPairedDevicePanel->IsEnabled());
    EXPECT_FALSE(w().broadcastNameEntry->IsEnabled());
    // IsThisEnabled() looks at the box's own flag alone. IsEnabled() would answer false here
    // because the panel around the box is disabled; the box itself must need no enabling of its
    // own once that panel is enabled.
    EXPECT_TRUE(w().pairedDevicesSb->IsThisEnabled());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    EXPECT_FALSE(w().ledEnableButton->IsEnabled());
    ASSERT_NE(w().dfuButton, nullptr);
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    EXPECT_EQ(w().dfuButton->GetLabel(), "Device Firmware Upgrade");
    EXPECT_TRUE(w().windowSb->IsEnabled());
    EXPECT_TRUE(w().quitButton->IsEnabled());
    EXPECT_TRUE(w().supportLink->IsEnabled());
    // This label sits in aboutSb, so the box itself must stay enabled while settingsPanel, in the
    // same box, is disabled. Disabling the whole box would fail here.
    EXPECT_TRUE(w().resetExplanationLabel->IsEnabled());

    // IsShown() tells the widget's own flag and does not depend on whether its parents are
    // visible.
    EXPECT_TRUE(w().ledCheckBox->IsShown());
    // The casts give the list one element type; a braced list of different pointer types does not
    // compile in a range for.
    for (wxWindow* hidden : {static_cast<wxWindow*>(w().aptxLosslessCheckBox),
                             static_cast<wxWindow*>(w().aptxLosslessEnableButton),
                             static_cast<wxWindow*>(w().gattClientWithBroadcastCheckBox),
                             static_cast<wxWindow*>(w().gattClientWithBroadcastEnableButton),
                             static_cast<wxWindow*>(w().newFirmwareUrl)}) {
        EXPECT_FALSE(hidden->IsShown()) << hidden->GetName();
    }
    EXPECT_TRUE(w().dfuInfo->IsShown());
    EXPECT_EQ(w().pairedDeviceListbox->GetCount(), 0u);
    EXPECT_TRUE(w().pairedDeviceListbox->HasFlag(wxLB_ALWAYS_SB));
    EXPECT_TRUE(w().resetExplanationLabel->HasFlag(wxTE_READONLY));
}

TEST_F(WindowLayoutTest, UpgradeButtonOnlyOnWindows) {
    buildWindow(Platform::Other);
    EXPECT_EQ(w().dfuButton, nullptr);
    // A null pointer alone would not prove that no button was made, so the widget tree is searched
    // by name as well.
    EXPECT_EQ(wxWindow::FindWindowByName("dfuButton", frame), nullptr);
    // The first window goes before the second is built, so the last check speaks of the macOS one.
    closeWindow();
    buildWindow(Platform::MacOS);
    EXPECT_EQ(w().dfuButton, nullptr);
}

TEST_F(WindowLayoutTest, KeyEntryIsMaskedAndEntriesShowNoSearchIcon) {
    buildWindow();
    EXPECT_TRUE(ui::entryIsMasked(w().broadcastKeyEntry));
    EXPECT_FALSE(ui::entryIsMasked(w().broadcastNameEntry));
    for (wxSearchCtrl* entry : {w().broadcastNameEntry, w().broadcastKeyEntry}) {
        // The icon is asked of the GTK entry behind the control. GTK_IMAGE_EMPTY means that
        // nothing is set in the primary position, where a search entry would have its magnifier.
        GtkEntry* gtkEntry = GTK_ENTRY(entry->GetHandle());
        EXPECT_EQ(gtk_entry_get_icon_storage_type(gtkEntry, GTK_ENTRY_ICON_PRIMARY), GTK_IMAGE_EMPTY)
            << entry->GetName();
    }
}

// Counts what the toolkit would have told the user.
class CountingLog : public wxLog {
public:
    int messages = 0;

protected:
    // Takes the record before any text is made of it and does not call the base class, so nothing
    // is shown or written either.
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override {
        // In wxWidgets a lower level is more severe: fatal errors, errors and warnings count,
        // while messages, status and debug output do not.
        if (level <= wxLOG_Warning) ++messages;
    }
};

TEST_F(WindowLayoutTest, MissingImagesLeaveEmptyBitmapsAndNoMessage) {
    CountingLog* log = new CountingLog;
    // Hands back the former target without deleting it, so it has to be kept and put back below.
    wxLog* previous = wxLog::SetActiveTarget(log);
    buildWindow(Platform::Other, /*withImages=*/false);
    // Has to run while the counting log is still the active one, so that anything held back
    // reaches it before the count is read.
    wxLog::FlushActive();
    // Put back before the log is deleted; otherwise the toolkit would go on writing to a destroyed
    // object.
    wxLog::SetActiveTarget(previous);
    EXPECT_EQ(log->messages, 0);
    delete log;
    EXPECT_FALSE(w().on.IsOk());
    EXPECT_FALSE(w().off.IsOk());
    EXPECT_FALSE(frame->GetIcon().IsOk());
    // A switch must still change its state when there is no picture to show for it.
    ui::switch_display_update(SwitchKind::Led, true);
    EXPECT_TRUE(w().ledCheckBox->GetValue());
}

TEST_F(WindowLayoutTest, PicturesTakeTheirFormAtTwiceTheSizeFromBesideThem) {
    buildWindow();
    // One flat colour per file, so a single pixel tells later which file a drawn picture came
    // from.
    auto solid = [](wxSize size, const wxColour& colour) {
        wxImage image(size);
        image.SetRGB(wxRect(size), colour.Red(), colour.Green(), colour.Blue());
        return image;
    };
    // Twice this is 20 x 12. The second case is 21 x 12, a single pixel too wide, and has to be
    // refused.
    const wxSize base(10, 6);
    struct Case {
        const char* what;
        wxSize twiceSize;  // of the @2x file; 0 x 0: none
        bool used;
    };
    const Case cases[] = {
        {"twice the size", base * 2, true},
        {"another size", wxSize(21, 12), false},
        {"no larger form", wxSize(0, 0), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, picture0 to picture2, so that no case finds the larger file of
        // an earlier one.
        const std::string stem = "picture" + std::to_string(n++);
        // The application directory's name is not ASCII: its path goes to the toolkit as UTF-8.
        solid(base, *wxBLUE).SaveFile(fromUtf8(pathToUtf8(appDir / (stem + ".png"))), wxBITMAP_TYPE_PNG);
        // The third case writes no larger file at all.
        if (c.twiceSize.x > 0) {
            const wxString twice = fromUtf8(pathToUtf8(appDir / (stem + "@2x.png")));
            solid(c.twiceSize, *wxRED).SaveFile(twice, wxBITMAP_TYPE_PNG);
        }
        const wxBitmapBundle picture = ui::loadAppImage(stem);
        ASSERT_TRUE(picture.IsOk()) << c.what;
        // The size at scale 1 stays that of the plain file, whether or not a larger form was
        // taken.
        EXPECT_EQ(picture.GetDefaultSize(), base) << c.what;
        // At 200 % the drawn form is the file's own, or the scale-1 form enlarged.
        const wxImage drawn = picture.GetBitmap(base * 2).ConvertToImage();
        // Both outcomes give 20 x 12, so the size cannot tell which file was used; the colour on
        // the next line does.
        EXPECT_EQ(drawn.GetSize(), base * 2) << c.what;
        // Red 255 with blue 0 comes from the larger file. The plain blue file enlarged gives red 0
        // and blue 255, which makes the left side false, as the last two cases expect.
        EXPECT_EQ(drawn.GetRed(5, 5) == 255 && drawn.GetBlue(5, 5) == 0, c.used) << c.what;
    }
    EXPECT_FALSE(ui::loadAppImage("absent").IsOk());
}

TEST_F(WindowLayoutTest, ExtraRoomGoesToTheLeftColumnAndTheBottomRow) {
    buildWindow();
    // Copies taken before the resize, to measure the growth against.
    const wxRect audio = w().audioModeSb->GetRect();
    const wxRect settings = w().aboutSb->GetRect();
    const wxRect windowBox = w().windowSb->GetRect();
    const int listHeight = w().pairedDeviceListbox->GetSize().y;
    frame->SetSize(frame->GetSize() + wxSize(200, 200));
    // The new layout arrives some time after SetSize(), so the test waits for the first sign of it
    // and then lets the rest settle.
    ASSERT_TRUE(pumpUntil([&] { return w().audioModeSb->GetRect().width != audio.width; }));
    settle();
    EXPECT_EQ(w().audioModeSb->GetRect().width, audio.width + 200);
    EXPECT_EQ(w().audioModeSb->GetRect().height, audio.height);
    // The window box keeps both measures, so neither its column nor its row takes any of the extra
    // room.
    EXPECT_EQ(w().windowSb->GetRect().width, windowBox.width);
    EXPECT_EQ(w().windowSb->GetRect().height, windowBox.height);
    EXPECT_EQ(w().aboutSb->GetRect().width, settings.width);
    // Same width but all 200 more in height: this box stands in the fixed column and in the
    // growing row.
    EXPECT_EQ(w().aboutSb->GetRect().height, settings.height + 200);
    // The list takes the whole 200, so nothing between the frame and the list keeps a part of the
    // new height.
    EXPECT_EQ(w().pairedDeviceListbox->GetSize().y, listHeight + 200);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// The top panel fills the frame's client area; every shown widget lies inside its parent, and every widget showing a text
// got at least the width that text needs.
void expectNothingClipped(wxWindow* root, const std::string& situation) {
    // Only the top panel is held against the frame and its sizer's minimum; the recursive calls
    // for its descendants skip this.
    if (root->GetName() == "appPanel") {
        EXPECT_EQ(root->GetSize(), root->GetParent()->GetClientSize()) << situation;
        EXPECT_GE(root->GetSize().x, root->GetSizer()->CalcMin().x) << situation;
        EXPECT_GE(root->GetSize().y, root->GetSizer()->CalcMin().y) << situation;
    }
    for (wxWindow* child : root->GetChildren()) {
        // Leaves out the whole subtree of a hidden child. Top-level children, such as dialogs, are
        // placed on the screen and not inside this window.
        if (!child->IsShown() || child->IsTopLevel()) continue;
        const wxRect rect = child->GetRect();
        const wxSize room = root->GetClientSize();
        const std::string name = child->GetName().utf8_string() + " in " + situation;
        EXPECT_GE(rect.x, 0) << name;
        EXPECT_GE(rect.y, 0) << name;
        // GetRight() is the last pixel inside: a child 100 wide at x = 0 ends at 99, which just
        // fits a room of 100.
        EXPECT_LE(rect.GetRight(), room.x - 1) << name;
        EXPECT_LE(rect.GetBottom(), room.y - 1) << name;
        // A wxBitmapButton is also a wxButton, so it is taken out again: it shows a picture and no
        // text.
        const bool showsText = dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                               dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxHyperlinkCtrl*>(child) ||
                               (dynamic_cast<wxButton*>(child) && !dynamic_cast<wxBitmapButton*>(child));
        if (showsText) {
            EXPECT_GE(rect.width, child->GetBestSize().x) << name;
        }
        // Asks for the best height but never for more than 17 pixels: a best height of 30 needs
        // 17, one of 12 needs 12.
        EXPECT_GE(rect.height, std::min(child->GetBestSize().y, 17)) << name;
        expectNothingClipped(child, situation);
    }
}

class WindowLookTest : public WindowTest {};

TEST_F(WindowLookTest, NothingIsClippedInAnySituation) {
    // Windows, so that the upgrade button is among the widgets measured.
    buildWindow(Platform::Windows);
    // The reply is in place before detect() runs, so it is there when the firmware version is
    // asked for.
    https.answer("2.10.16\n");
    expectNothingClipped(w().appPanel, "start-up");

    detect("2.1.5b");
    auto& observer = windowObserver();
    observer.audioModeInd(0);
    observer.sourceStateInd(10);
    observer.leAudioStateInd(5);
    observer.audioCodecInUseInd(10, 156, 1200);
    observer.pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro"});
    // Texts and rows have changed, so the layout must come to rest before anything is measured.
    settle();
    expectNothingClipped(w().appPanel, "high quality, newer firmware");

    // The window is not rebuilt: this situation follows on from the one above, as in a running
    // session.
    observer.audioModeInd(2);
    ui::update_dfu_info(100);
    settle();
    expectNothingClipped(w().appPanel, "broadcast, upgrading");
}

// A tiling compositor or a small scaled screen gives the frame less room than
// its content asks: the content keeps its least size and scrolls instead of
// being squeezed, and with room again it fills the frame without scrolling.
TEST_F(WindowLookTest, LessRoomThanTheContentNeedsScrollsIt) {
    buildWindow(Platform::Windows);
    detect("2.1.5b");
    windowObserver().pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro"});
    settle();
    // The scrolling calls below need the scrolled type; the test ends here if the top panel is any
    // other kind of window.
    auto* content = dynamic_cast<wxScrolledWindow*>(w().appPanel);
    ASSERT_NE(content, nullptr);
    // Measured after the devices are listed, so that it is the need of the filled window.
    const wxSize need = content->GetSizer()->CalcMin();
    const struct {
        wxSize client;
        bool scrolls;
    } cases[] = {{{need.x / 2, need.y / 2}, true}, {{need.x + 40, need.y / 2}, true}, {{need.x + 40, need.y + 40}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame client " << c.client.x << "x" << c.client.y);
        frame->SetClientSize(c.client);
        ASSERT_TRUE(pumpUntil([&] { return frame->GetClientSize() == c.client; }));
        settle();
        const wxSize virtualSize = content->GetVirtualSize();
        EXPECT_GE(virtualSize.x, need.x);
        EXPECT_GE(virtualSize.y, need.y);
        // Every group lies within the scrolled area, at no less than its least size.
        for (wxWindow* group : content->GetChildren()) {
            // GetPosition() is relative to the visible part, so it is converted to a place in the
            // whole scrolled area before the two are compared.
            const wxRect place(content->CalcUnscrolledPosition(group->GetPosition()), group->GetSize());
            EXPECT_TRUE(wxRect(virtualSize).Contains(place)) << group->GetName();
            EXPECT_GE(place.width, group->GetEffectiveMinSize().x) << group->GetName();
            EXPECT_GE(place.height, group->GetEffectiveMinSize().y) << group->GetName();
        }
        const wxSize shown = content->GetClientSize();
        // Too little room in one direction is enough to count as scrolling, as in the second case.
        EXPECT_EQ(shown.x < virtualSize.x || shown.y < virtualSize.y, c.scrolls);
        if (c.scrolls) {  // the far corner can be scrolled into view
            // Scroll() counts in scroll steps, not pixels, so these values lie beyond the end and
            // the window stops at its far corner.
            content->Scroll(virtualSize.x, virtualSize.y);
            settle();
            int x = 0, y = 0;
            content->GetViewStart(&x, &y);
            // The sum, because the second case may move in the vertical direction only.
            EXPECT_GT(x + y, 0);
            // Back to the origin, so that the next case does not begin scrolled.
            content->Scroll(0, 0);
        }
    }
}

}  // namespace
}  // namespace corvane::test
