// What the dongle reports, applied through the window's observer and the
// real poster: texts, switches, rows per audio mode, device list, detection.
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "base/diag.h"
#include "ui/switches.h"
#include "ui/upgrade_flow.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

using ui::SwitchKind;

class IndicationsTest : public WindowTest {
protected:
    void SetUp() override {
        buildWindow();
        detect("2.1.5");
    }
    WrenStateMachineDelegate& observer() { return windowObserver(); }
    wxString status() { return frame->GetStatusBar()->GetStatusText(); }
    bool aptxRowShown() { return w().aptxLosslessCheckBox->IsShown() && w().aptxLosslessEnableButton->IsShown(); }
    bool gattRowShown() {
        return w().gattClientWithBroadcastCheckBox->IsShown() && w().gattClientWithBroadcastEnableButton->IsShown();
    }
    int selectedMode() {
        if (w().audioModeHighQualityRadioButton->GetValue()) return 0;
        if (w().audioModeGamingRadioButton->GetValue()) return 1;
        return w().audioModeBroadcastRadioButton->GetValue() ? 2 : -1;
    }
};

TEST_F(IndicationsTest, AudioModeSelectsRadioShowsRowsAndSetsDeviceGroup) {
    struct Case {
        int mode;
        int radio;
        bool aptxRow;
        bool gattRow;
        bool deviceGroup;
    };
    // In this order: broadcast, then back to high quality, gaming, and a value
    // outside the table that leaves radio buttons and rows as they were.
    const Case cases[] = {{2, 2, false, true, false}, {0, 0, true, false, true}, {1, 1, false, false, true},
                          {2, 2, false, true, false}, {7, 2, false, true, true}};
    for (const Case& c : cases) {
        observer().audioModeInd(c.mode);
        EXPECT_EQ(selectedMode(), c.radio) << c.mode;
        EXPECT_EQ(aptxRowShown(), c.aptxRow) << c.mode;
        EXPECT_EQ(gattRowShown(), c.gattRow) << c.mode;
        EXPECT_EQ(w().pairedDevicesSb->IsEnabled(), c.deviceGroup) << c.mode;
        EXPECT_TRUE(w().audioModeSb->IsEnabled()) << c.mode;
    }
    // A shown row got room in the settings group.
    observer().audioModeInd(0);
    EXPECT_GT(w().aptxLosslessCheckBox->GetSize().y, 0);
    EXPECT_GT(w().aptxLosslessCheckBox->GetPosition().y, w().ledCheckBox->GetPosition().y);
}

TEST_F(IndicationsTest, A2dpSinkDongleKeepsAudioModeFixed) {
    observer().audioModeInd(1);
    detect("AS2.0.1");
    EXPECT_TRUE(w().a2dpSink);
    EXPECT_FALSE(w().audioModeSb->IsEnabled());
    EXPECT_TRUE(w().broadcastAndPairedDevicePanel->IsEnabled());
    EXPECT_TRUE(w().settingsPanel->IsEnabled());
    observer().audioModeInd(2);
    EXPECT_EQ(selectedMode(), 1);
    EXPECT_FALSE(aptxRowShown());
    EXPECT_FALSE(gattRowShown());
    EXPECT_TRUE(w().pairedDevicesSb->IsEnabled());

    // The next ordinary dongle gets its audio mode group back.
    detect("2.1.5");
    EXPECT_FALSE(w().a2dpSink);
    EXPECT_TRUE(w().audioModeSb->IsEnabled());
}

TEST_F(IndicationsTest, CodecTextWithRateAndSignalStrength) {
    const std::tuple<int, int, int, const char*> cases[] = {
        {6, 196, 420, "aptX™ Adaptive @ 420Kbps RSSI -60dBm"},
        {6, 0, 420, "aptX™ Adaptive"},
        {10, 200, 900, "aptX™ Lossless @ 900Kbps RSSI -56dBm"},
        {8, 200, 900, "aptX™ Adaptive"},
        {0, 0, 0, "None"},
        {3, 180, 328, "SBC"},
        {11, 0, 0, "aptX™ Voice"},
        {12, 0, 0, "Unknown"},
        {255, 1, 1, "Unknown"},
    };
    for (auto [codec, rssi, rate, text] : cases) {
        observer().audioCodecInUseInd(codec, rssi, rate);
        EXPECT_EQ(w().codecInUseText->GetLabel(), wxString::FromUTF8(text)) << codec << " " << rssi;
    }
    // The group was laid out for the long text.
    observer().audioCodecInUseInd(10, 200, 900);
    EXPECT_GE(w().codecInUseText->GetSize().x, w().codecInUseText->GetBestSize().x);
}

TEST_F(IndicationsTest, StateTextsAndValuesOutsideTheTables) {
    observer().sourceStateInd(6);
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Audio streaming");
    observer().sourceStateInd(12);
    observer().sourceStateInd(-1);
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Audio streaming");
    observer().sourceStateInd(11);
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Voice stopping");

    observer().leAudioStateInd(3);
    EXPECT_EQ(w().leaStateText->GetLabel(), "Unicast streaming");
    observer().leAudioStateInd(7);
    EXPECT_EQ(w().leaStateText->GetLabel(), "Unicast streaming");
    observer().leAudioStateInd(6);
    EXPECT_EQ(w().leaStateText->GetLabel(), "Streaming stopping");
}

TEST_F(IndicationsTest, SwitchIndicationsShowValuesAndTooltips) {
    observer().broadcastModeInd(7);
    EXPECT_TRUE(w().broadcastHighQualityCheckBox->GetValue());
    EXPECT_TRUE(w().publicBroadcastCheckBox->GetValue());
    EXPECT_TRUE(w().broadcastEncryptCheckBox->GetValue());
    observer().broadcastModeInd(4);
    EXPECT_TRUE(w().broadcastHighQualityCheckBox->GetValue());
    EXPECT_FALSE(w().publicBroadcastCheckBox->GetValue());
    EXPECT_FALSE(w().broadcastEncryptCheckBox->GetValue());
    EXPECT_TRUE(showsImage(w().broadcastHighQualityButton, w().on));
    EXPECT_TRUE(showsImage(w().publicBroadcastButton, w().off));
    EXPECT_EQ(w().broadcastHighQualityButton->GetToolTipText(),
              "Toggle switch for Broadcast high-quality music, otherwise, voice On");
    EXPECT_EQ(w().publicBroadcastButton->GetToolTipText(), "Toggle switch for Public broadcast Off");

    observer().preferLeaInd(1);
    EXPECT_TRUE(w().preferLeaEnable.value_or(false));
    EXPECT_TRUE(w().preferLeaCheckBox->GetValue());
    observer().preferLeaInd(2);  // only 1 is on
    EXPECT_FALSE(w().preferLeaCheckBox->GetValue());

    observer().ledEnabledInd(2);  // any value but 0 is on
    EXPECT_TRUE(w().ledCheckBox->GetValue());
    EXPECT_EQ(w().ledEnableButton->GetToolTipText(), "Toggle switch for LED On");
    observer().ledEnabledInd(0);
    EXPECT_EQ(w().ledEnableButton->GetToolTipText(), "Toggle switch for LED Off");
    observer().aptxLosslessEnabledInd(1);
    EXPECT_TRUE(w().aptxLosslessCheckBox->GetValue());
    observer().gattClientEnabledInd(1);
    EXPECT_TRUE(w().gattClientWithBroadcastCheckBox->GetValue());
    EXPECT_TRUE(showsImage(w().gattClientWithBroadcastEnableButton, w().on));
}

TEST_F(IndicationsTest, BroadcastNameIsShownWithoutBeingSentBack) {
    diag::Recorder trace;
    observer().broadcastNameInd("Wohnzimmer ☺");
    settle();
    EXPECT_EQ(w().broadcastNameEntry->GetValue(), wxString::FromUTF8("Wohnzimmer ☺"));
    // The entry's handler traces every time it runs: it did not.
    for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("new broadcast name"), std::string::npos);
}

TEST_F(IndicationsTest, DeviceListIsReplacedAndTraced) {
    diag::Recorder trace;
    observer().pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro", "Pixel Buds"});
    ASSERT_EQ(w().pairedDeviceListbox->GetCount(), 3u);
    EXPECT_EQ(w().pairedDeviceListbox->GetString(1), "Galaxy Buds2 Pro");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"update paired list len 3", "WH-1000XM5", "Galaxy Buds2 Pro",
                                                        "Pixel Buds"}));
    w().pairedDeviceListbox->SetSelection(2);
    observer().pairedDevicesUpdateInd({"Pixel Buds", "WH-1000XM5"});
    EXPECT_EQ(w().pairedDeviceListbox->GetCount(), 2u);
    EXPECT_EQ(w().pairedDeviceListbox->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(w().pairedDeviceListbox->GetString(0), "Pixel Buds");
    trace.clear();
    observer().pairedDevicesUpdateInd({});
    EXPECT_EQ(w().pairedDeviceListbox->GetCount(), 0u);
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"update paired list len 0"});
}

TEST_F(IndicationsTest, DetectionAndLoss) {
    EXPECT_EQ(status(), "Use Brisco dongle on  ttyACM0");  // untranslated: two blanks
    EXPECT_TRUE(w().audioModeSb->IsEnabled());
    EXPECT_TRUE(w().broadcastAndPairedDevicePanel->IsEnabled());
    EXPECT_TRUE(w().settingsPanel->IsEnabled());

    observer().audioModeInd(2);
    observer().sourceStateInd(4);
    observer().audioCodecInUseInd(7, 0, 0);
    observer().ledEnabledInd(1);
    observer().pairedDevicesUpdateInd({"WH-1000XM5"});
    lose();
    EXPECT_EQ(status(), "Please insert your Brisco dongle");
    EXPECT_EQ(w().pairedDeviceListbox->GetCount(), 0u);
    EXPECT_FALSE(w().dfuInfo->IsShown());
    EXPECT_FALSE(w().audioModeSb->IsEnabled());
    EXPECT_FALSE(w().broadcastAndPairedDevicePanel->IsEnabled());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    // The last values stay visible in the disabled groups.
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Connected");
    EXPECT_EQ(w().codecInUseText->GetLabel(), "LC3");
    EXPECT_TRUE(w().ledCheckBox->GetValue());
    EXPECT_EQ(selectedMode(), 2);
    EXPECT_TRUE(gattRowShown());
    EXPECT_EQ(w().firmwareVersion, "2.1.5");

    detect("2.1.5", "COM7");
    EXPECT_EQ(status(), "Use Brisco dongle on  COM7");
    EXPECT_TRUE(w().settingsPanel->IsEnabled());
}

// A dongle that is plugged in but whose port cannot be opened: the status bar
// says why, and what to do, instead of asking for the dongle; until the
// dongle is no longer listed, or connects.
TEST_F(IndicationsTest, PortThatCannotBeOpenedIsExplainedInsteadOfAskingForTheDongle) {
    using Kind = OpenFailure::Kind;
    const wxString noDongle = "Please insert your Brisco dongle";
    const struct {
        OpenFailure failure;
        wxString status;
    } cases[] = {
        {{Kind::PermissionDenied, "dialout"},
         "No access to the dongle's port: install the Corvane package and replug the dongle, or join group dialout "
         "and log in again"},
        {{Kind::PermissionDenied, ""},
         "No access to the dongle's port: install the Corvane package and replug the dongle, or join the port's group "
         "and log in again"},
        {{Kind::InUse, ""},
         "The dongle's port is in use by another program; Corvane connects once that program lets it go"},
        {{Kind::InUse, "", PortHolder{"minicom", 4711}},
         "The dongle's port is in use by minicom (pid 4711); Corvane connects once that program lets it go"},
        {{Kind::InUse, "", PortHolder{"", 4711}},
         "The dongle's port is in use by another program; Corvane connects once that program lets it go"},
        {{Kind::Other, ""}, "The dongle's port cannot be opened; plug the dongle in again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.utf8_string());
        // As the link reports it: why, then the loss of the same pass, then a loss each pass.
        observer().openFailureInd(c.failure);
        lose();
        EXPECT_EQ(status(), c.status);
        lose();
        EXPECT_EQ(status(), c.status);
        EXPECT_FALSE(w().settingsPanel->IsEnabled());
        // No longer listed.
        observer().openFailureInd(std::nullopt);
        lose();
        EXPECT_EQ(status(), noDongle);
    }
    // Opened at last: the usual text, and after a later loss the usual request.
    observer().openFailureInd(OpenFailure{Kind::InUse, ""});
    lose();
    observer().openFailureInd(std::nullopt);
    detect("2.1.5");
    EXPECT_EQ(status(), "Use Brisco dongle on  ttyACM0");
    lose();
    EXPECT_EQ(status(), noDongle);
}

// Without a dongle the link thread tells of the loss once a second: the GUI
// thread is woken for the first one, and again only once something else has
// been posted, such as why the port cannot be opened (posted by the state
// machine just before the loss of the same pass), which then shows at once.
TEST_F(IndicationsTest, LossToldAgainWakesTheWindowOnlyAfterSomethingElseWasPosted) {
    const auto loseOnLinkThread = [this] {
        std::thread link([this] { observer().deviceDetected(false, std::nullopt, std::nullopt); });
        link.join();
    };
    const auto queued = [] { return wxTheApp->HasPendingEvents(); };
    ASSERT_TRUE(pumpUntil([&] { return !queued(); }));
    loseOnLinkThread();
    EXPECT_TRUE(queued());
    ASSERT_TRUE(pumpUntil([&] { return !queued(); }));
    EXPECT_EQ(status(), "Please insert your Brisco dongle");
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    for (int pass = 1; pass <= 3; ++pass) {
        loseOnLinkThread();
        EXPECT_FALSE(queued()) << "pass " << pass;
    }

    poster->post([this] { observer().openFailureInd(OpenFailure{OpenFailure::Kind::InUse, ""}); });
    loseOnLinkThread();
    ASSERT_TRUE(pumpUntil([&] { return !queued(); }));
    EXPECT_EQ(status(),
              "The dongle's port is in use by another program; Corvane connects once that program lets it go");
    loseOnLinkThread();
    EXPECT_FALSE(queued());
}

// The detection runs on the link thread: it may only post, and the window
// changes when the GUI thread runs the posts, not before.
TEST_F(IndicationsTest, DetectionOnTheLinkThreadChangesNothingUntilItsPostsRun) {
    observer().pairedDevicesUpdateInd({"WH-1000XM5"});
    ASSERT_TRUE(w().dfuInfo->IsShown());  // "Firmware 2.1.5": the site has nothing newer
    const auto look = [this] {
        return "status \"" + ui::toUtf8(status()) + "\", " + std::to_string(w().pairedDeviceListbox->GetCount()) +
               " devices, version line " + (w().dfuInfo->IsShown() ? "shown" : "hidden") + " \"" +
               ui::toUtf8(w().dfuInfo->GetLabel()) + "\", settings " +
               (w().settingsPanel->IsEnabled() ? "enabled" : "disabled") + ", firmware " + w().firmwareVersion;
    };
    struct Case {
        bool flag;
        const char* version;
        wxString statusAfter;
    };
    const Case cases[] = {
        {false, nullptr, "Please insert your Brisco dongle"},
        {true, "2.1.6", "Use Brisco dongle on  COM7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const auto before = look();
        std::optional<std::string> port, version;
        if (c.flag) port = "COM7", version = c.version;
        std::thread link([&] { observer().deviceDetected(c.flag, port, version); });
        link.join();
        EXPECT_EQ(look(), before);
        ASSERT_TRUE(drain(*poster));
        EXPECT_EQ(status(), c.statusAfter);
        EXPECT_NE(look(), before);
    }
    EXPECT_EQ(w().firmwareVersion, "2.1.6");
}

TEST_F(IndicationsTest, DuringAnUpgradeDetectionAndLossEnableNothing) {
    ui::update_dfu_info(0);
    ASSERT_TRUE(w().dfuUndergoing);
    lose();
    EXPECT_EQ(status(), "Please insert your Brisco dongle");
    EXPECT_FALSE(w().dfuInfo->IsShown());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());  // as the upgrade left it
    detect("2.1.6");
    EXPECT_EQ(status(), "Use Brisco dongle on  ttyACM0");
    EXPECT_FALSE(w().audioModeSb->IsEnabled());
    EXPECT_FALSE(w().broadcastAndPairedDevicePanel->IsEnabled());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    // Mode changes still apply to rows and the device group.
    observer().audioModeInd(2);
    EXPECT_TRUE(gattRowShown());
    EXPECT_FALSE(w().pairedDevicesSb->IsThisEnabled());
}

TEST_F(IndicationsTest, PostedFromAnotherThreadTheyRunInOrder) {
    // As the state machine posts them from the link thread.
    std::thread link([this] {
        for (int i = 0; i < 300; ++i) {
            poster->post([this, i] { observer().sourceStateInd(i % 12); });
            poster->post([this, i] { observer().pairedDevicesUpdateInd({"device " + std::to_string(i)}); });
        }
    });
    link.join();
    ASSERT_TRUE(drain(*poster));
    EXPECT_EQ(w().dongleStateText->GetLabel(), "Voice stopping");  // 299 % 12 == 11
    ASSERT_EQ(w().pairedDeviceListbox->GetCount(), 1u);
    EXPECT_EQ(w().pairedDeviceListbox->GetString(0), "device 299");
}

}  // namespace
}  // namespace corvane::test
