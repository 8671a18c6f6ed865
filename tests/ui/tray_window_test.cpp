// The tray icon's menu, hiding the window, and the three ways of closing it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "ui/tray.h"
#include "ui/tray_icon.h"
#include "ui/upgrade_flow.h"
#include "ui/window_group.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

using ui::CorvaneTaskBarIcon;

class TrayWindowTest : public WindowTest {
protected:
    void SetUp() override {
        buildWindow();
        g_signal_connect(frame->GetHandle(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer mapped) {
                             *static_cast<bool*>(mapped) = true;
                             return FALSE;
                         }),
                         &mapped_);
    }

    // A frame shown again is mapped by the X server some time later, and the
    // toolkit then marks it shown, also when it has been hidden meanwhile:
    // wait for the map before going on.
    void trayCommand(int id) {
        const bool showing = id == CorvaneTaskBarIcon::ID_SHOW && !frame->IsShown();
        mapped_ = false;
        wxCommandEvent event(wxEVT_MENU, id);
        w().tray->toolkitIcon()->ProcessEvent(event);
        settle();
        if (showing) {
            ASSERT_TRUE(pumpUntil([this] { return mapped_; }));
        }
    }

    void pressButton(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
        settle();
    }

    // The frame's iconize notification: a minimise, or with false a restore.
    void minimise(bool iconized = true) {
        wxIconizeEvent event(frame->GetId(), iconized);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        settle();
    }

    // Runs the application's event loop with `action` queued; true when the
    // loop returned by itself, as it does once no top-level window is left.
    bool loopEndsAfter(std::function<void()> action) {
        bool timedOut = false;
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            timedOut = true;
            wxTheApp->ExitMainLoop();
        });
        watchdog.StartOnce(20000);
        wxTheApp->CallAfter(std::move(action));
        wxTheApp->OnRun();
        watchdog.Stop();
        frame = nullptr;
        return !timedOut && wxTopLevelWindows.IsEmpty();
    }

    bool mapped_ = false;  // set by the frame's map event
};

TEST_F(TrayWindowTest, TrayMenuHasThreeCommandsAndTheIconItsTooltip) {
    wxMenu* menu = w().tray->toolkitIcon()->CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    const std::pair<int, const char*> items[] = {{1, "Show Window"}, {2, "Minimize to System Tray"}, {3, "Quit"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(menu->FindItemByPosition(i)->GetId(), items[i].first);
        EXPECT_EQ(menu->FindItemByPosition(i)->GetItemLabelText(), items[i].second);
    }
    delete menu;
    EXPECT_TRUE(w().tray->toolkitIcon()->IsIconInstalled());
}

TEST_F(TrayWindowTest, TrayCommandsShowAndHide) {
    trayCommand(CorvaneTaskBarIcon::ID_SHOW);  // shown: nothing happens
    EXPECT_TRUE(frame->IsShown());
    trayCommand(CorvaneTaskBarIcon::ID_HIDE);
    EXPECT_FALSE(frame->IsShown());
    trayCommand(CorvaneTaskBarIcon::ID_HIDE);  // hidden: nothing happens
    EXPECT_FALSE(frame->IsShown());
    trayCommand(CorvaneTaskBarIcon::ID_SHOW);
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(TrayWindowTest, WithATrayMinimisingHidesTheWindow) {
    w().trayAvailable = true;
    pressButton(w().minimizeButton);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_NE(w().appFrame, nullptr);
    trayCommand(CorvaneTaskBarIcon::ID_SHOW);
    ASSERT_TRUE(frame->IsShown());
    minimise();
    EXPECT_FALSE(frame->IsShown());
    // The window keeps following the dongle while hidden.
    detect("2.1.5");
    EXPECT_TRUE(w().settingsPanel->IsEnabled());
}

TEST_F(TrayWindowTest, ARestoreNeverHidesTheWindow) {
    for (bool tray : {true, false}) {
        w().trayAvailable = tray;
        minimise(false);
        EXPECT_TRUE(frame->IsShown()) << "with a tray: " << tray;
    }
    // Brought back from the tray, the frame gets a restore as it reappears.
    w().trayAvailable = true;
    trayCommand(CorvaneTaskBarIcon::ID_HIDE);
    trayCommand(CorvaneTaskBarIcon::ID_SHOW);
    minimise(false);
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(TrayWindowTest, WithoutATrayTheWindowIsNeverHiddenAway) {
    w().trayAvailable = false;
    pressButton(w().minimizeButton);
    EXPECT_TRUE(frame->IsShown());
    minimise();
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(TrayWindowTest, CloseBoxEndsTheEventLoop) {
    EXPECT_TRUE(loopEndsAfter([this] { frame->Close(); }));
    EXPECT_FALSE(poster->isOpen());
    EXPECT_EQ(w().appFrame, nullptr);
    EXPECT_EQ(w().tray, nullptr);
}

TEST_F(TrayWindowTest, QuitButtonEndsTheEventLoop) {
    EXPECT_TRUE(loopEndsAfter([this] { pressButton(w().quitButton); }));
}

TEST_F(TrayWindowTest, TrayQuitEndsTheEventLoopWhileHidden) {
    trayCommand(CorvaneTaskBarIcon::ID_HIDE);
    ASSERT_FALSE(frame->IsShown());
    EXPECT_TRUE(loopEndsAfter([this] { trayCommand(CorvaneTaskBarIcon::ID_QUIT); }));
}

TEST_F(TrayWindowTest, DuringAnUpgradeTheWindowCanStillBeClosed) {
    ui::update_dfu_info(10);
    EXPECT_FALSE(w().quitButton->IsEnabled());
    EXPECT_TRUE(loopEndsAfter([this] { frame->Close(); }));
}

TEST_F(TrayWindowTest, WorkPostedAfterClosingIsDropped) {
    poster->post([] { windowObserver().sourceStateInd(4); });
    closeWindow();
    // Had the queued indication run, it would have touched destroyed widgets.
    poster->post([] { ADD_FAILURE() << "ran after the window was closed"; });
    windowObserver().sourceStateInd(5);
    windowObserver().pairedDevicesUpdateInd({"x"});
    settle();
}

}  // namespace
}  // namespace corvane::test
