// The firmware upgrade as the window offers it on Windows: the image for the
// dongle's variant, the worker with a scripted upgrade library, the reports.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "base/path_text.h"
#include "firmware/wren_dfu_thread.h"
#include "ui/upgrade_flow.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

TEST(FirmwareImageFor, TakesTheImageOfTheVariantNextToTheChosenOne) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/fw/fw_2.1.5a.bin", "b", "/fw/fw_2.1.5b.bin"},
        {"/fw/fw_2.1.5.bin", "b", "/fw/fw_2.1.5b.bin"},
        {"/fw/fw_2.1.5a.bin", "", "/fw/fw_2.1.5.bin"},
        {"/fw/fw_2.1.5.bin", "", "/fw/fw_2.1.5.bin"},
        {"/fw/fw_2.1.5.BIN", "c", "/fw/fw_2.1.5c.bin"},
        {"/fw.d/image", "", "/fw.d/imag.bin"},  // a dot in a folder is no extension
        {"/fw/fw.2.1.5c.bin", "", "/fw/fw.2.1.5.bin"},
        {"C:\\fw\\QTX748_1.0a.bin", "d", "C:\\fw\\QTX748_1.0d.bin"},
    };
    for (auto [chosen, variant, image] : cases) {
        EXPECT_EQ(ui::firmwareImageFor(chosen, variant), image) << chosen << " / " << variant;
    }
}

// Answers the file dialog with `path`. The GTK chooser selects a file only
// once it has read the folder, so the answer waits for that.
class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile> {
public:
    explicit ChooseFile(wxString path) : path_(std::move(path)) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        dialog->SetPath(path_);
        pumpUntil([&] { return dialog->GetPath() == path_; });
        return wxID_OK;
    }

private:
    wxString path_;
};

class UpgradeFlowTest : public WindowTest {
protected:
    void SetUp() override {
        buildWindow(Platform::Windows);
        https.answer("2.1.5");
        detect("2.1.5b");
        images = appDir / "images";
        std::filesystem::create_directories(images);
        for (const char* name : {"fw_2.1.6.bin", "fw_2.1.6b.bin"}) std::ofstream(images / name) << "image";
    }

    // Clicks the upgrade button with the dialog answered by `chosen` (empty: cancel).
    void chooseInDialog(const std::filesystem::path& chosen) {
        wxCommandEvent click(wxEVT_BUTTON, w().dfuButton->GetId());
        click.SetEventObject(w().dfuButton);
        if (chosen.empty()) {
            wxTEST_DIALOG(w().dfuButton->ProcessWindowEvent(click),
                          wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
        } else {
            wxTEST_DIALOG(w().dfuButton->ProcessWindowEvent(click), ChooseFile(fromUtf8(pathToUtf8(chosen))));
        }
        settle();
    }

    // Waits for the worker to end and for its reports to arrive.
    void finishUpgrade() {
        ASSERT_TRUE(w().dfuThread != nullptr);
        ASSERT_TRUE(pumpUntil([this] { return !w().dfuThread->running(); }));
        ASSERT_TRUE(drain(*poster));
    }

    bool lockedForUpgrade() {
        return !w().dfuButton->IsEnabled() && !w().audioModeSb->IsEnabled() && !w().windowSb->IsEnabled() &&
               !w().broadcastAndPairedDevicePanel->IsEnabled() && !w().settingsPanel->IsEnabled();
    }
    bool allEnabled() {
        return w().dfuButton->IsEnabled() && w().audioModeSb->IsEnabled() && w().windowSb->IsEnabled() &&
               w().broadcastAndPairedDevicePanel->IsEnabled() && w().settingsPanel->IsEnabled();
    }
    wxString info() { return w().dfuInfo->GetLabel(); }

    std::filesystem::path images;
};

TEST_F(UpgradeFlowTest, ChosenImageOfTheVariantIsWrittenAndReportsShown) {
    dfu.script({.progress = {0, 40, 40, 100}});
    chooseInDialog(images / "fw_2.1.6.bin");
    finishUpgrade();
    const std::vector<std::string> calls = dfu.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "create " + pathToUtf8(appDir));
    EXPECT_EQ(calls[1], "connect 2578 16391 1 65280");
    EXPECT_EQ(calls[2], "upgrade " + pathToUtf8(images / "fw_2.1.6b.bin"));
    EXPECT_EQ(std::filesystem::current_path(), appDir);
    EXPECT_EQ(info(), "Firmware 2.1.5");
    EXPECT_FALSE(w().dfuUndergoing);
    EXPECT_TRUE(allEnabled());
}

TEST_F(UpgradeFlowTest, CancelOrMissingVariantImageStartsNothing) {
    chooseInDialog({});
    EXPECT_EQ(w().dfuThread, nullptr);
    std::filesystem::remove(images / "fw_2.1.6b.bin");
    chooseInDialog(images / "fw_2.1.6.bin");
    EXPECT_EQ(w().dfuThread, nullptr);
    EXPECT_TRUE(dfu.calls().empty());
    EXPECT_EQ(info(), "Firmware 2.1.5");
    EXPECT_TRUE(allEnabled());
}

TEST_F(UpgradeFlowTest, ReportsLockTheWindowAndSuccessReleasesIt) {
    https.answer("2.1.9");
    detect("2.1.5b");
    ASSERT_TRUE(w().newFirmwareUrl->IsShown());
    ui::update_dfu_info(0);
    EXPECT_FALSE(w().newFirmwareUrl->IsShown());
    EXPECT_TRUE(w().dfuInfo->IsShown());
    EXPECT_EQ(info(), "Upgrade progress 0%");
    EXPECT_TRUE(w().dfuUndergoing);
    EXPECT_TRUE(lockedForUpgrade());
    ui::update_dfu_info(40);
    EXPECT_EQ(info(), "Upgrade progress 40%");
    ui::update_dfu_info(100);
    EXPECT_EQ(info(), "Upgrade progress 100%");
    EXPECT_TRUE(lockedForUpgrade());
    ui::update_dfu_info(WrenDfuThread::DFU_STATE_DONE);
    EXPECT_EQ(info(), "Firmware 2.1.5");
    EXPECT_FALSE(w().dfuUndergoing);
    EXPECT_TRUE(allEnabled());
    EXPECT_GE(w().dfuInfo->GetSize().x, w().dfuInfo->GetBestSize().x);
}

TEST_F(UpgradeFlowTest, SuccessEnablesTheAudioModeBoxOfASinkDongleToo) {
    detect("AS1.0");
    ASSERT_FALSE(w().audioModeSb->IsEnabled());
    ui::update_dfu_info(50);
    ui::update_dfu_info(WrenDfuThread::DFU_STATE_DONE);
    EXPECT_TRUE(w().audioModeSb->IsEnabled());
}

TEST_F(UpgradeFlowTest, FailureLeavesOnlyTheWindowBoxForGood) {
    ui::update_dfu_info(20);
    ui::update_dfu_info(WrenDfuThread::DFU_STATE_DONE + 5);
    EXPECT_EQ(info(), "Upgrade error");
    EXPECT_TRUE(w().dfuUndergoing);
    EXPECT_TRUE(w().windowSb->IsEnabled());
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    // Later detections change neither the panel nor the enabling.
    https.answer("9.9.9");
    lose();
    detect("2.1.6b");
    EXPECT_FALSE(w().newFirmwareUrl->IsShown());
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    EXPECT_TRUE(w().windowSb->IsEnabled());
}

// A failure before any progress disables only the upgrade button: the other
// widgets stay as they were, and no second upgrade can run in this run.
TEST_F(UpgradeFlowTest, FailureWithoutProgressDisablesOnlyTheUpgradeButton) {
    ui::update_dfu_info(150);
    EXPECT_EQ(info(), "Upgrade error");
    EXPECT_TRUE(w().dfuUndergoing);
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    EXPECT_TRUE(w().windowSb->IsEnabled());
    EXPECT_TRUE(w().audioModeSb->IsEnabled());
    EXPECT_TRUE(w().settingsPanel->IsEnabled());
    EXPECT_FALSE(ui::startUpgrade(pathToUtf8(images / "fw_2.1.6b.bin")));
}

TEST_F(UpgradeFlowTest, FailedConnectionReportsItsCodeAndEndsUpgradesForTheRun) {
    dfu.script({.connect = 150});
    chooseInDialog(images / "fw_2.1.6b.bin");
    finishUpgrade();
    EXPECT_EQ(info(), "Upgrade error");
    EXPECT_TRUE(w().dfuUndergoing);
    EXPECT_TRUE(w().windowSb->IsEnabled());
    EXPECT_FALSE(w().dfuButton->IsEnabled());

    // A reconnect of the dongle does not bring the button back, and a second
    // upgrade, which would run without ever locking the window, never starts.
    lose();
    detect("2.1.5b");
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    const std::size_t calls = dfu.calls().size();
    dfu.script({});
    EXPECT_FALSE(ui::startUpgrade(pathToUtf8(images / "fw_2.1.6b.bin")));
    EXPECT_EQ(dfu.calls().size(), calls);
    EXPECT_EQ(info(), "Upgrade error");
}

TEST_F(UpgradeFlowTest, FailedTransferEndsInAnError) {
    dfu.script({.progress = {0, 100}, .result = -7});
    chooseInDialog(images / "fw_2.1.6b.bin");
    finishUpgrade();
    EXPECT_EQ(info(), "Upgrade error");
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    EXPECT_TRUE(w().windowSb->IsEnabled());
}

// An image the library cannot take (the transfer never begins) is a failed
// upgrade: "Upgrade error", and no other upgrade in this run.
TEST_F(UpgradeFlowTest, RefusedStartEndsInAnError) {
    dfu.script({.upgrade = -2});
    chooseInDialog(images / "fw_2.1.6b.bin");
    finishUpgrade();
    EXPECT_EQ(info(), "Upgrade error");
    EXPECT_TRUE(w().dfuUndergoing);
    EXPECT_FALSE(w().dfuButton->IsEnabled());
    EXPECT_EQ(dfu.calls().back(), "disconnect");
}

// A transfer that stands still, in a library whose destroy would wait for it
// for ever: once the stall bound has passed, the window closes and the
// process ends.
TEST_F(UpgradeFlowTest, StalledUpgradeInALibraryThatCannotBeLetGoStillLetsTheProcessEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A close that hangs ends here, and fails.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                std::_Exit(9);
            }).detach();
            w().ctx.dfuTimings.stallLimit = std::chrono::milliseconds(300);
            dfu.script({.progress = {10}, .progressAfter = 10, .destroyBlocks = true});
            if (!ui::startUpgrade(pathToUtf8(images / "fw_2.1.6b.bin"))) std::_Exit(3);
            // The stall is reported once its bound has passed (the progress
            // shown before it may be overtaken on a slow machine).
            if (!pumpUntil([&] { return info() == "Upgrade error"; })) std::_Exit(4);
            closeWindow();
            ui::shutdownWindow();  // as the application's exit: waits for the worker
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UpgradeFlowTest, DongleLostDuringTheUpgrade) {
    ui::update_dfu_info(20);
    lose();
    EXPECT_FALSE(w().dfuInfo->IsShown());
    EXPECT_TRUE(lockedForUpgrade());
    ui::update_dfu_info(30);
    EXPECT_TRUE(w().dfuInfo->IsShown());
    lose();
    ui::update_dfu_info(WrenDfuThread::DFU_STATE_DONE);
    EXPECT_FALSE(w().dfuInfo->IsShown());
    EXPECT_TRUE(allEnabled());
}

}  // namespace
}  // namespace corvane::test
