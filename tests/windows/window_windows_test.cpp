// The window's Windows-only parts with the toolkit's MSW controls, under Wine.
#include <windows.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>

#include "base/path_text.h"
#include "base/platform.h"
#include "ui/search_entry.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

class WindowOnWindowsTest : public WindowTest {};

// The fixture's application directory is named in letters outside ASCII: the
// window's icon and images come from there all the same.
TEST_F(WindowOnWindowsTest, IconAndImagesFromAFolderWhoseNameIsNotAscii) {
    buildWindow(hostPlatform());
    ASSERT_NE(pathToUtf8(appDir).find("J\xc3\xb6rg"), std::string::npos);
    const HWND hwnd = static_cast<HWND>(frame->GetHandle());
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_TRUE(w().on.IsOk());
    EXPECT_TRUE(w().off.IsOk());
}

TEST_F(WindowOnWindowsTest, UpgradeButtonStandsInTheVersionPanelAndFollowsTheSettings) {
    ASSERT_EQ(hostPlatform(), Platform::Windows);
    buildWindow(hostPlatform());
    ASSERT_NE(w().dfuButton, nullptr);
    EXPECT_EQ(w().dfuButton->GetParent(), w().versionPanel);
    EXPECT_EQ(w().dfuButton->GetLabel(), "Device Firmware Upgrade");
    EXPECT_TRUE(w().dfuButton->IsShownOnScreen());
    EXPECT_FALSE(w().dfuButton->IsEnabled());

    https.answer("2.1.5");
    detect("2.1.5b");
    EXPECT_TRUE(w().settingsPanel->IsEnabled());
    EXPECT_TRUE(w().dfuButton->IsEnabled());
    lose();
    EXPECT_FALSE(w().settingsPanel->IsEnabled());
    EXPECT_FALSE(w().dfuButton->IsEnabled());
}

// The broadcast key is typed into a native edit control with the password style.
TEST_F(WindowOnWindowsTest, BroadcastKeyIsMaskedByTheNativeControl) {
    buildWindow(hostPlatform());
    EXPECT_TRUE(ui::entryIsMasked(w().broadcastKeyEntry));
    wxTextCtrl* edit = nullptr;
    for (wxWindow* child : w().broadcastKeyEntry->GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) edit = text;
    }
    ASSERT_NE(edit, nullptr);
    const LONG_PTR style = GetWindowLongPtrW(static_cast<HWND>(edit->GetHandle()), GWL_STYLE);
    EXPECT_NE(style & ES_PASSWORD, 0);
}

}  // namespace
}  // namespace corvane::test
