// What a screen reader is told about the window (GTK's accessible objects,
// read in the process; the end-to-end tests read them over the bus).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>
#include <wx/button.h>

#include "ui_fixture.h"

namespace corvane::test {
namespace {

AtkObject* accessible(wxWindow* control) {
    return gtk_widget_get_accessible(static_cast<GtkWidget*>(control->GetHandle()));
}

std::string accessibleName(wxWindow* control) {
    const char* name = atk_object_get_name(accessible(control));
    return name != nullptr ? name : "";
}

class AccessibilityTest : public WindowTest {
protected:
    void SetUp() override { buildWindow(); }
};

TEST_F(AccessibilityTest, SwitchButtonsAndEntriesAreNamedAfterTheirLabels) {
    const std::pair<wxWindow*, wxWindow*> controls[] = {
        {w().preferLeButton, w().preferLeaCheckBox},
        {w().publicBroadcastButton, w().publicBroadcastCheckBox},
        {w().broadcastHighQualityButton, w().broadcastHighQualityCheckBox},
        {w().broadcastEncryptButton, w().broadcastEncryptCheckBox},
        {w().ledEnableButton, w().ledCheckBox},
        {w().aptxLosslessEnableButton, w().aptxLosslessCheckBox},
        {w().gattClientWithBroadcastEnableButton, w().gattClientWithBroadcastCheckBox},
        {w().broadcastNameEntry, w().broadcastNameLabel},
        {w().broadcastKeyEntry, w().broadcastKey},
    };
    for (auto [control, label] : controls) {
        EXPECT_EQ(accessibleName(control), label->GetLabel().utf8_string()) << control->GetName();
    }
    // The entry tells which label is its own, as a labelled GTK entry does.
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible(w().broadcastKeyEntry));
    AtkRelation* labelledBy = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
    ASSERT_NE(labelledBy, nullptr);
    GPtrArray* targets = atk_relation_get_target(labelledBy);
    ASSERT_EQ(targets->len, 1u);
    EXPECT_EQ(g_ptr_array_index(targets, 0), accessible(w().broadcastKey));
    g_object_unref(relations);
}

// The window's controls that the Tab key visits, from the focused one round to it again.
std::vector<std::string> tabCycle(wxWindow* start) {
    start->SetFocus();
    settle();
    std::vector<std::string> visited;
    wxUIActionSimulator keyboard;
    for (int i = 0; i < 60; ++i) {
        keyboard.Char(WXK_TAB);
        settle();
        wxWindow* focus = wxWindow::FindFocus();
        visited.push_back(focus != nullptr ? focus->GetName().utf8_string() : "(none)");
        if (focus == start) break;
    }
    return visited;
}

TEST_F(AccessibilityTest, TabVisitsEveryControlInReadingOrderOnceTheGroupsAreEnabled) {
    frame->Show();
    settle();  // the groups start disabled, and GTK works out its Tab order then
    detect("2.1.5");
    drain(*poster);
    windowObserver().audioModeInd(0);
    settle();
    const std::vector<std::string> readingOrder = {
        "quitButton",
        "publicBroadcastCheckBox", "publicBroadcastButton",
        "broadcastHighQualityCheckBox", "broadcastHighQualityButton",
        "broadcastEncryptCheckBox", "broadcastEncryptButton",
        "broadcastNameEntry", "broadcastKeyEntry",
        "newPairingButton", "clearAllButton", "pairedDeviceListbox",
        "ledCheckBox", "ledEnableButton", "aptxLosslessCheckBox", "aptxLosslessEnableButton",
        "thirdPartyLink", "supportLink", "resetExplanationLabel",
        "audioModeHighQualityRadioButton",  // one stop for the radio group, at the selected button
        "preferLeaCheckBox", "preferLeButton",
        "minimizeButton",
    };
    EXPECT_EQ(tabCycle(w().minimizeButton), readingOrder);
    // Losing the dongle takes the settings out of the round, and finding it again puts them back.
    lose();
    drain(*poster);
    settle();
    EXPECT_EQ(tabCycle(w().minimizeButton),
              (std::vector<std::string>{"quitButton", "thirdPartyLink", "supportLink", "resetExplanationLabel",
                                        "minimizeButton"}));
    detect("2.1.5");
    drain(*poster);
    settle();
    EXPECT_EQ(tabCycle(w().minimizeButton), readingOrder);
}

TEST_F(AccessibilityTest, StatusBarIsReadAsOneWithWhateverTextItShows) {
    wxStatusBar* bar = w().statusBar;
    EXPECT_EQ(atk_object_get_role(accessible(bar)), ATK_ROLE_STATUSBAR);
    EXPECT_EQ(accessibleName(bar), "Initializing");
    detect("2.1.5", "ttyACM3");
    EXPECT_EQ(accessibleName(bar), "Use Brisco dongle on  ttyACM3");
    lose();
    EXPECT_EQ(accessibleName(bar), "Please insert your Brisco dongle");
    windowObserver().openFailureInd(OpenFailure{OpenFailure::Kind::InUse, ""});
    lose();
    EXPECT_EQ(accessibleName(bar),
              "The dongle's port is in use by another program; Corvane connects once that program lets it go");
    windowObserver().openFailureInd(std::nullopt);
    lose();
    EXPECT_EQ(accessibleName(bar), "Please insert your Brisco dongle");
    // Not only the texts of today: any text, however it is set.
    bar->PushStatusText("Another state");
    EXPECT_EQ(accessibleName(bar), "Another state");
    bar->PopStatusText();
    EXPECT_EQ(accessibleName(bar), "Please insert your Brisco dongle");
}

}  // namespace
}  // namespace corvane::test
