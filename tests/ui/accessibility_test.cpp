// What a screen reader is told about the window (GTK's accessible objects,
// read in the process; the end-to-end tests read them over the bus).
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>
#include <wx/button.h>

#include "ui_fixture.h"

namespace corvane::test {
namespace {

// The object a screen reader meets: for a control inside a scrolled window (a multi-line text), the one inside.
AtkObject* accessible(wxWindow* control) {
    auto* widget = static_cast<GtkWidget*>(control->GetHandle());
    if (GTK_IS_SCROLLED_WINDOW(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
    return gtk_widget_get_accessible(widget);
}

std::string accessibleName(wxWindow* control) {
    const char* name = atk_object_get_name(accessible(control));
    return name != nullptr ? name : "";
}

std::string accessibleDescription(wxWindow* control) {
    const char* description = atk_object_get_description(accessible(control));
    return description != nullptr ? description : "";
}

// The accessible objects `control` says it is labelled by.
std::vector<AtkObject*> labelledBy(AtkObject* control) {
    std::vector<AtkObject*> targets;
    AtkRelationSet* relations = atk_object_ref_relation_set(control);
    if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* found = atk_relation_get_target(relation);
        for (guint i = 0; i < found->len; ++i) targets.push_back(static_cast<AtkObject*>(g_ptr_array_index(found, i)));
    }
    g_object_unref(relations);
    return targets;
}

// Each switch's picture button with its check box.
std::vector<std::pair<wxBitmapButton*, wxCheckBox*>> switchPairs(ui::Window& w) {
    return {{w.preferLeButton, w.preferLeaCheckBox},
            {w.publicBroadcastButton, w.publicBroadcastCheckBox},
            {w.broadcastHighQualityButton, w.broadcastHighQualityCheckBox},
            {w.broadcastEncryptButton, w.broadcastEncryptCheckBox},
            {w.ledEnableButton, w.ledCheckBox},
            {w.aptxLosslessEnableButton, w.aptxLosslessCheckBox},
            {w.gattClientWithBroadcastEnableButton, w.gattClientWithBroadcastCheckBox}};
}

class AccessibilityTest : public WindowTest {
protected:
    void SetUp() override { buildWindow(); }
};

TEST_F(AccessibilityTest, SwitchButtonsAndEntriesAreNamedAfterTheirLabels) {
    const auto switches = switchPairs(w());
    std::vector<std::pair<wxWindow*, wxWindow*>> controls(switches.begin(), switches.end());
    controls.emplace_back(w().broadcastNameEntry, w().broadcastNameLabel);
    controls.emplace_back(w().broadcastKeyEntry, w().broadcastKey);
    for (auto [control, label] : controls) {
        EXPECT_EQ(accessibleName(control), label->GetLabel().utf8_string()) << control->GetName();
    }
    // The entry tells which label is its own, as a labelled GTK entry does.
    EXPECT_EQ(labelledBy(accessible(w().broadcastKeyEntry)), std::vector<AtkObject*>{accessible(w().broadcastKey)});
}

TEST_F(AccessibilityTest, EachSwitchButtonDescribesItsStateInTheWordsOfItsCheckBox) {
    // The tooltips shorten some labels ("aptX Lossless"), and the LED's first one says " Off".
    for (auto [button, checkBox] : switchPairs(w())) {
        const std::string label = checkBox->GetLabel().utf8_string();
        EXPECT_EQ(accessibleDescription(button), "Toggle switch for " + label + " Off") << label;
        // Through a click, as through the dongle's report.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        EXPECT_EQ(accessibleDescription(button), "Toggle switch for " + label + " On") << label;
        EXPECT_FALSE(button->AcceptsFocusFromKeyboard()) << label;  // the check box is the keyboard's
    }
    EXPECT_EQ(accessibleDescription(w().aptxLosslessEnableButton), "Toggle switch for aptX\u2122 Lossless On");
    // What a sighted user reads stays as it was.
    EXPECT_EQ(w().aptxLosslessEnableButton->GetToolTipText(), "Toggle switch for aptX Lossless On");
}

TEST_F(AccessibilityTest, ReadOnlyTextsAreNamedAndTiedToTheirCaptions) {
    // The note is a Tab stop: named by its whole text, not read by its first line alone.
    EXPECT_EQ(accessibleName(w().resetExplanationLabel), w().resetExplanationLabel->GetValue().utf8_string());
    // Each state value is read under its box's caption, and is no stray label of the group.
    const std::pair<wxWindow*, wxWindow*> values[] = {
        {w().dongleStateText, w().dongleStateSb},
        {w().leaStateText, w().leaStateSb},
        {w().codecInUseText, w().codecInUseSb},
    };
    for (auto [value, box] : values) {
        EXPECT_EQ(labelledBy(accessible(value)), std::vector<AtkObject*>{accessible(box)}) << value->GetName();
        EXPECT_EQ(accessibleName(value), value->GetLabel().utf8_string()) << value->GetName();  // the value itself
        EXPECT_TRUE(value->AcceptsFocusFromKeyboard()) << value->GetName();
    }
}

// The "sensitive" state changes each accessible object announces, in order.
struct StateChanges {
    static void record(AtkObject* object, gchar* state, gboolean value, gpointer self) {
        if (std::string(state) == "sensitive") static_cast<StateChanges*>(self)->seen[object].push_back(value != FALSE);
    }
    std::map<AtkObject*, std::vector<bool>> seen;
};

TEST_F(AccessibilityTest, EveryControlOfAGroupTellsItsNewStateWhenTheGroupIsEnabledOrDisabled) {
    frame->Show();
    settle();
    // The controls a screen reader meets in the groups that the dongle's coming and going enables and disables.
    wxWindow* const controls[] = {
        w().audioModeHighQualityRadioButton, w().audioModeBroadcastRadioButton, w().preferLeaCheckBox,
        w().preferLeButton, w().publicBroadcastCheckBox, w().broadcastEncryptButton, w().broadcastNameEntry,
        w().broadcastKeyEntry, w().newPairingButton, w().clearAllButton, w().ledCheckBox, w().ledEnableButton,
        w().gattClientWithBroadcastCheckBox, w().dongleStateText,
    };
    StateChanges changes;
    std::vector<std::pair<AtkObject*, gulong>> handlers;
    for (wxWindow* control : controls) {
        AtkObject* object = accessible(control);
        handlers.emplace_back(object, g_signal_connect(object, "state-change", G_CALLBACK(StateChanges::record), &changes));
    }
    detect("2.1.5");
    drain(*poster);
    settle();
    lose();
    drain(*poster);
    settle();
    for (wxWindow* control : controls) {
        EXPECT_EQ(changes.seen[accessible(control)], (std::vector<bool>{true, false})) << control->GetName();
    }
    for (auto [object, handler] : handlers) g_signal_handler_disconnect(object, handler);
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
    // A switch is one stop, its check box: the button beside it does the same.
    const std::vector<std::string> readingOrder = {
        "quitButton",
        "publicBroadcastCheckBox", "broadcastHighQualityCheckBox", "broadcastEncryptCheckBox",
        "broadcastNameEntry", "broadcastKeyEntry",
        "newPairingButton", "clearAllButton", "pairedDeviceListbox",
        "ledCheckBox", "aptxLosslessCheckBox",
        "thirdPartyLink", "supportLink", "resetExplanationLabel",
        "audioModeHighQualityRadioButton",  // one stop for the radio group, at the selected button
        "dongleStateText", "leaStateText", "codecInUseText",
        "preferLeaCheckBox",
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

TEST_F(AccessibilityTest, TabIntoAFieldLeavesItsTextUnselectedSoThatItsNameIsReadFirst) {
    frame->Show();
    settle();
    detect("2.1.5");
    drain(*poster);
    windowObserver().audioModeInd(0);
    windowObserver().broadcastNameInd("Living Room");
    windowObserver().sourceStateInd(4);
    settle();
    auto selected = [](wxWindow* field) {
        auto* widget = static_cast<GtkWidget*>(field->GetHandle());
        if (GTK_IS_LABEL(widget)) return gtk_label_get_selection_bounds(GTK_LABEL(widget), nullptr, nullptr) != FALSE;
        return gtk_editable_get_selection_bounds(GTK_EDITABLE(widget), nullptr, nullptr) != FALSE;
    };
    // What the field's accessible object tells a screen reader, in order.
    struct Told {
        static void state(AtkObject*, gchar* name, gboolean value, gpointer self) {
            auto& events = static_cast<Told*>(self)->events;  // GTK tells a focus twice: counted once
            if (value && std::string(name) == "focused" && (events.empty() || events.back() != "focused")) {
                events.push_back("focused");
            }
        }
        static void selection(AtkObject*, gpointer self) { static_cast<Told*>(self)->events.push_back("selection"); }
        std::vector<std::string> events;
    };
    // Tab from the control before; what the field tells (the name entry
    // still selects its text, after the focus, so that typing replaces it).
    const std::tuple<wxWindow*, wxWindow*, std::vector<std::string>> steps[] = {
        {w().broadcastEncryptCheckBox, w().broadcastNameEntry, {"focused", "selection"}},
        {w().audioModeHighQualityRadioButton, w().dongleStateText, {"focused"}},
    };
    wxUIActionSimulator keyboard;
    for (const auto& [from, to, expected] : steps) {
        from->SetFocus();
        settle();
        Told told;
        AtkObject* object = accessible(to);
        const gulong onState = g_signal_connect(object, "state-change", G_CALLBACK(Told::state), &told);
        const gulong onSelection =
            g_signal_connect(object, "text-selection-changed", G_CALLBACK(Told::selection), &told);
        keyboard.Char(WXK_TAB);
        settle();
        g_signal_handler_disconnect(object, onState);
        g_signal_handler_disconnect(object, onSelection);
        EXPECT_EQ(wxWindow::FindFocus(), to) << to->GetName();
        EXPECT_EQ(told.events, expected) << to->GetName();
        EXPECT_EQ(selected(to), expected.size() == 2) << to->GetName();
    }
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
