// The version panel after a detection: the latest-firmware check's outcomes.
#include <gtest/gtest.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "base/diag.h"
#include "ui/upgrade_flow.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

// Each test sets the site's answer before detect(), because the panel's texts are checked straight
// after it.
class FirmwareCheckTest : public WindowTest {
protected:
    void SetUp() override { buildWindow(); }
    wxString link() { return w().newFirmwareUrl->GetLabel(); }
    wxString url() { return w().newFirmwareUrl->GetURL(); }
    // When a longer text needs a wider frame, the X server answers the resize later and the
    // layout follows that answer: wait for it a little.
    bool linkHasItsRoom() {
        // Compares the width the layout gave the link with the width its text needs; a smaller
        // size would cut the text off.
        return pumpUntil([this] { return w().newFirmwareUrl->GetSize().x >= w().newFirmwareUrl->GetBestSize().x; },
                         std::chrono::seconds(2));
    }
};

// The reported "2.1.5b" is split into version 2.1.5 and variant b, and only the version appears in
// the link. The line break after the site's 2.1.6 must reach neither the label nor the download
// address, which is built from the new version.
TEST_F(FirmwareCheckTest, NewerFirmwareShowsTheDownloadLink) {
    https.answer("2.1.6\r\n");
    detect("2.1.5b");
    EXPECT_EQ(https.urls(), std::vector<std::string>{"https://www.brisco.test/Dongle/QTX748/latest"});
    EXPECT_EQ(w().firmwareVersion, "2.1.5");
    EXPECT_EQ(w().variant, "b");
    EXPECT_FALSE(w().a2dpSink);
    EXPECT_FALSE(w().dfuInfo->IsShown());
    EXPECT_TRUE(w().newFirmwareUrl->IsShown());
    EXPECT_EQ(link(), "New Firmware is available 2.1.5 -> 2.1.6");
    EXPECT_EQ(url(), "https://www.brisco.test/support/QTX748_2.1.6.zip");
    EXPECT_TRUE(linkHasItsRoom()) << w().newFirmwareUrl->GetSize().x << " < " << w().newFirmwareUrl->GetBestSize().x;
}

// "1.10" and "1.9" first differ at the third character, where '1' sorts before '9', so the site's
// answer counts as older and the link stays hidden with its initial label.
TEST_F(FirmwareCheckTest, CurrentFirmwareShowsItsVersion) {
    // Text order, not version order: 1.10 is not newer than 1.9.
    https.answer("1.10");
    detect("1.9");
    EXPECT_TRUE(w().dfuInfo->IsShown());
    EXPECT_EQ(w().dfuInfo->GetLabel(), "Firmware 1.9");
    EXPECT_FALSE(w().newFirmwareUrl->IsShown());
    EXPECT_EQ(link(), "New Firmware is available");
}

// The AS prefix marks the dongle as a sink and selects the latest_as address. The prefix stays in
// the version, so equal texts count as current.
TEST_F(FirmwareCheckTest, SinkDongleAsksForItsOwnLatestVersion) {
    https.answer("AS1.1");
    detect("AS1.1");
    EXPECT_EQ(https.urls(), std::vector<std::string>{"https://www.brisco.test/Dongle/QTX748/latest_as"});
    EXPECT_TRUE(w().a2dpSink);
    EXPECT_EQ(w().dfuInfo->GetLabel(), "Firmware AS1.1");
}

// The link gets its fallback text and address even though it stays hidden; the firmware line is
// shown but empty.
TEST_F(FirmwareCheckTest, UnreachableSiteAtFirstDetectionShowsNoFirmwareLine) {
    https.fail();
    diag::Recorder trace;
    detect("2.1.5");
    EXPECT_EQ(trace.count("Cann't get the latest version"), 1u);
    EXPECT_EQ(link(), "Current firmware: 2.1.5, check the latest.");
    EXPECT_EQ(url(), "https://www.brisco.test/Dongle/QTX748.html");
    EXPECT_FALSE(w().newFirmwareUrl->IsShown());
    EXPECT_TRUE(w().dfuInfo->IsShown());
    EXPECT_EQ(w().dfuInfo->GetLabel(), "");
}

// A failed check changes the link's text and address but not its visibility: the link shown for
// 2.2.0 stays, now pointing at the product page instead of a download.
TEST_F(FirmwareCheckTest, UnreachableSiteAfterANewerOutcomeRewritesTheVisibleLink) {
    https.answer("2.2.0");
    detect("2.1.5");
    ASSERT_TRUE(w().newFirmwareUrl->IsShown());
    https.fail();
    detect("2.1.5");
    EXPECT_TRUE(w().newFirmwareUrl->IsShown());
    EXPECT_EQ(link(), "Current firmware: 2.1.5, check the latest.");
    EXPECT_EQ(url(), "https://www.brisco.test/Dongle/QTX748.html");
    EXPECT_TRUE(linkHasItsRoom()) << w().newFirmwareUrl->GetSize().x << " < " << w().newFirmwareUrl->GetBestSize().x;
}

// Two rounds, since each outcome shows a different control: an equal version shows the firmware
// line, which the loss hides, and a newer one shows the link, which survives the loss with its
// text.
TEST_F(FirmwareCheckTest, LossHidesTheFirmwareLineButKeepsTheLink) {
    https.answer("2.1.5");
    detect("2.1.5");
    ASSERT_TRUE(w().dfuInfo->IsShown());
    lose();
    EXPECT_FALSE(w().dfuInfo->IsShown());
    https.answer("2.1.7");
    detect("2.1.5");
    lose();
    EXPECT_TRUE(w().newFirmwareUrl->IsShown());
    EXPECT_EQ(link(), "New Firmware is available 2.1.5 -> 2.1.7");
}

// The first detection finds 2.1.5 current, so the link is still hidden with its initial label when
// the upgrade begins.
TEST_F(FirmwareCheckTest, DetectionDuringAnUpgradeUpdatesOnlyTheIdentity) {
    https.answer("2.1.5");
    detect("2.1.5");
    // Reporting 30% puts the window into its upgrade state, and the progress text takes over the
    // firmware line.
    ui::update_dfu_info(30);
    // 3.0.0 is newer than 2.1.6 and would bring up the link outside an upgrade, so the hidden link
    // below shows that the result was held back.
    https.answer("3.0.0");
    detect("2.1.6c");
    EXPECT_EQ(w().firmwareVersion, "2.1.6");
    EXPECT_EQ(w().variant, "c");
    EXPECT_EQ(w().dfuInfo->GetLabel(), "Upgrade progress 30%");
    EXPECT_FALSE(w().newFirmwareUrl->IsShown());
    EXPECT_EQ(link(), "New Firmware is available");
    EXPECT_EQ(https.urls().size(), 2u);  // checked anyway
}

}  // namespace
}  // namespace corvane::test
