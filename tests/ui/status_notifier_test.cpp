// The tray on a StatusNotifier host: the item as a panel reads and drives it
// over a private bus, its pixmaps, and the window's tray as hosts come and go.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "bus_fixture.h"
#include "ui/status_notifier_item.h"
#include "ui/tray.h"
#include "ui/tray_icon.h"
#include "ui/window_group.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

// The item and its menu are two objects on one connection: the item's Menu property names the path
// at which the menu interface answers, so both are called under the same bus name.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Takes over the caller's reference, so a property reply can be passed straight in. A null or
// non-string value becomes a marker text, which makes the comparison fail readably. The string is
// copied before the unref because g_variant_get_string points into the variant.
std::string text(GVariant* value) {
    std::string s = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                        ? g_variant_get_string(value, nullptr)
                        : "<not a string>";
    if (value != nullptr) g_variant_unref(value);
    return s;
}

// Also consumes its argument. Printing with TRUE adds type annotations, so expected texts carry
// prefixes such as "uint32 3" or "objectpath '/MenuBar'", and a value of the wrong integer type
// does not compare equal.
std::string printed(GVariant* value) {
    if (value == nullptr) return "<none>";
    gchar* p = g_variant_print(value, TRUE);
    std::string s = p;
    g_free(p);
    g_variant_unref(value);
    return s;
}

// An icon of one colour at `size`.
wxIcon plainIcon(int size, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    wxImage image(size, size);
    image.SetRGB(wxRect(0, 0, size, size), r, g, b);
    // A new wxImage has no alpha channel; SetAlpha needs the one allocated here.
    image.InitAlpha();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) image.SetAlpha(x, y, a);
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

// Starts with a bus but no watcher, so each test decides whether the watcher appears before or
// after the item. Items are locals of the tests and die before the fixture's members, which the
// callbacks write to.
class StatusNotifierTest : public testing::Test {
protected:
    std::unique_ptr<StatusNotifierItem> makeItem(std::vector<TrayMenuEntry> menu = {{1, "Show Window"},
                                                                                    {2, "Minimize to System Tray"},
                                                                                    {3, "Quit"}}) {
        StatusNotifierContent content;
        // Two pixels by one at four bytes each make the eight bytes given. The first pixel, 255,
        // 200, 10, 20, is read back over the bus as 0xff, 0xc8, 0x0a, 0x14.
        content.pixmaps = {TrayPixmap{2, 1, {255, 200, 10, 20, 128, 1, 2, 3}}};
        content.tooltip = "Corvane";
        content.menu = std::move(menu);
        StatusNotifierEvents events;
        // The callbacks only record, so a test can compare the whole sequence of choices and host
        // changes, including ones that should not have happened.
        events.chosen = [this](int id, const std::string& token) { chosen.emplace_back(id, token); };
        events.hostChanged = [this](bool shown) { hostChanges.push_back(shown); };
        auto item = busStatusNotifierItem(bus.address(), std::move(content), std::move(events));
        EXPECT_NE(item, nullptr);
        return item;
    }

    // The item's bus name, once the watcher has it.
    std::string registeredName(std::size_t count = 1) {
        // The count is of all registrations so far, as the list keeps those made with an earlier
        // watcher: after a restart, ask for 2 or the old name satisfies the wait. On a timeout the
        // failure is recorded and an empty name returned, as back() on an empty list is undefined.
        EXPECT_TRUE(pumpUntil([&] { return panel.registered().size() >= count; }, std::chrono::seconds(10)));
        return panel.registered().empty() ? std::string() : panel.registered().back();
    }

    // The reply belongs to the caller, who unrefs it or hands it to printed(). A refused call
    // gives null, with the D-Bus error name in `error` if one was passed.
    GVariant* menuCall(const std::string& name, const std::string& method, GVariant* args,
                       std::string* error = nullptr) {
        return panel.call(name, kMenuPath, kMenuInterface, method, args, error);
    }

    // The reply only shows that the event was accepted; callers still pump until the choice
    // reaches `chosen`. The assertion leaves this helper alone, so the test goes on after a
    // failure here.
    void click(const std::string& name, int id, const char* event = "clicked") {
        GVariant* reply =
            menuCall(name, "Event", g_variant_new("(isvu)", id, event, g_variant_new_string(""), 0u));
        ASSERT_NE(reply, nullptr) << "Event " << id;
        g_variant_unref(reply);
    }

    PrivateBus bus;
    // Must stay below `bus`: members are initialised in order of declaration, and this one needs
    // the bus address.
    PanelSide panel{bus.address()};
    std::vector<std::pair<int, std::string>> chosen;
    std::vector<bool> hostChanges;
};

TEST_F(StatusNotifierTest, RegistersWithTheWatcherAndShowsWhatAPanelReads) {
    panel.startWatcher();
    auto item = makeItem();
    EXPECT_TRUE(item->shown());  // the watcher was there: no other tray needed meanwhile
    const std::string name = registeredName();
    // Under the unique name of the connection that registered it, which
    // hosts can follow without a second name to watch.
    EXPECT_EQ(name, panel.registrants().back());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with a colon, as unique bus names do.
    EXPECT_EQ(name.rfind(':', 0), 0u) << name;
    EXPECT_TRUE(panel.hasOwner(name));

    const std::pair<const char*, const char*> strings[] = {
        {"Id", "corvane"}, {"Category", "ApplicationStatus"}, {"Title", "Corvane"}, {"Status", "Active"}};
    for (const auto& [property, expected] : strings)
        EXPECT_EQ(text(panel.property(name, kItemPath, kItemInterface, property)), expected) << property;
    EXPECT_EQ(printed(panel.property(name, kItemPath, kItemInterface, "ItemIsMenu")), "true");
    EXPECT_EQ(printed(panel.property(name, kItemPath, kItemInterface, "Menu")), "objectpath '/MenuBar'");
    // Icon name, pixmaps, title and text, in that order; the tooltip goes into the title. The
    // empty array prints with its type because it has no element to show it.
    EXPECT_EQ(printed(panel.property(name, kItemPath, kItemInterface, "ToolTip")),
              "('', @a(iiay) [], 'Corvane', '')");
    // The pixels' bytes as given: alpha, red, green, blue.
    EXPECT_EQ(printed(panel.property(name, kItemPath, kItemInterface, "IconPixmap")),
              "[(2, 1, [byte 0xff, 0xc8, 0x0a, 0x14, 0x80, 0x01, 0x02, 0x03])]");
    EXPECT_EQ(text(panel.property(name, kMenuPath, kMenuInterface, "TextDirection")), "ltr");
    EXPECT_EQ(printed(panel.property(name, kMenuPath, kMenuInterface, "Version")), "uint32 3");
    EXPECT_TRUE(hostChanges.empty());  // shown from the start: no change to report

    // Gone, the item leaves: its name goes, and so does its connection, which
    // nothing of the item (a registration, the watch of the watcher's name) holds.
    GVariant* owner = panel.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetNameOwner", g_variant_new("(s)", name.c_str()));
    ASSERT_NE(owner, nullptr);
    const gchar* ownerText = nullptr;
    g_variant_get(owner, "(&s)", &ownerText);
    // "&s" borrows the text from the reply, so it has to be copied before the reply is released.
    const std::string connection = ownerText;
    g_variant_unref(owner);
    item.reset();
    EXPECT_TRUE(pumpUntil([&] { return !panel.hasOwner(name); }, std::chrono::seconds(10)));
    EXPECT_TRUE(pumpUntil([&] { return !panel.hasOwner(connection); }, std::chrono::seconds(10)))
        << "the item's connection " << connection << " is still on the bus";
}

// What any peer on the session bus may send the item is bounded: an
// activation token is kept only as the channel would take it (at most 200
// printable ASCII characters, else the call is ignored), and a menu layout of
// any negative depth is the whole menu.
TEST_F(StatusNotifierTest, InputsFromAnyPeerAreBounded) {
    panel.startWatcher();
    auto item = makeItem();
    const std::string name = registeredName();
    const struct {
        const char* what;
        std::string token;
        std::string kept;  // the token the next choice carries
    } cases[] = {
        {"a token", "token-1", "token-1"},
        {"200 characters", std::string(200, 't'), std::string(200, 't')},
        {"201 characters", std::string(201, 't'), ""},
        {"120 kB", std::string(120 * 1024, 'k'), ""},
        {"a line end", "token-2\nX-Injected: 1", ""},
        {"a blank", "token 3", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round ends with a choice, which uses up any token kept. An empty token after the
        // 201-character case therefore shows both that the long one was ignored and that the
        // 200-character one before it was not used again.
        chosen.clear();
        GVariant* given = panel.call(name, kItemPath, kItemInterface, "ProvideXdgActivationToken",
                                     g_variant_new("(s)", c.token.c_str()));
        ASSERT_NE(given, nullptr);
        g_variant_unref(given);
        click(name, 1);
        ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(chosen.front().second, c.kept);
    }

    // The layout at depth -1 is the reference. The comparison includes the revision number, so
    // reading the layout must not raise it either.
    const std::string whole =
        printed(menuCall(name, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
    // The minimum is the edge case: neither its negation nor one less fits in a gint32, so
    // arithmetic on the depth would overflow there.
    for (const gint32 depth : {-2, std::numeric_limits<gint32>::min()}) {
        EXPECT_EQ(printed(menuCall(name, "GetLayout", g_variant_new("(ii@as)", 0, depth, g_variant_new_strv(nullptr, 0)))),
                  whole)
            << depth;
    }
}

TEST_F(StatusNotifierTest, MenuLaidOutAndClickedAsAPanelDoes) {
    panel.startWatcher();
    // The second label tests two things: UTF-8 beyond ASCII passes unchanged, and an underscore
    // comes out doubled, since a single one marks an access key in a menu label.
    auto item = makeItem({{1, "Show Window"}, {2, "Fen\xc3\xaatre_2"}, {3, "Quit"}});
    const std::string name = registeredName();

    EXPECT_EQ(printed(menuCall(name, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))),
              "(uint32 1, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'type': <'standard'>, 'label': <'Show Window'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(2, {'type': <'standard'>, 'label': <'Fen\xc3\xaatre__2'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(3, {'type': <'standard'>, 'label': <'Quit'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))");
    // The "^as" format reads a C array up to its null entry, so the terminator is required.
    const gchar* labelOnly[] = {"label", nullptr};
    // Depth 0 gives the root without its children. The root has no label, so asking for labels
    // alone leaves its properties empty too.
    EXPECT_EQ(printed(menuCall(name, "GetLayout", g_variant_new("(ii^as)", 0, 0, labelOnly))),
              "(uint32 1, (0, @a{sv} {}, @av []))");
    // Id 9 is not in the menu and is left out of the answer, while id 3 is still reported. The
    // array is copied into the variant, so the temporary vector need only last for this
    // expression.
    EXPECT_EQ(printed(menuCall(name, "GetGroupProperties", g_variant_new("(@ai^as)",
                                                                          g_variant_new_fixed_array(
                                                                              G_VARIANT_TYPE_INT32,
                                                                              std::vector<gint32>{3, 9}.data(), 2,
                                                                              sizeof(gint32)),
                                                                          labelOnly))),
              "([(3, {'label': <'Quit'>})],)");
    EXPECT_EQ(printed(menuCall(name, "GetProperty", g_variant_new("(is)", 1, "label"))), "(<'Show Window'>,)");
    EXPECT_EQ(printed(menuCall(name, "AboutToShow", g_variant_new("(i)", 0))), "(false,)");

    // Entries that are not there are refused, as the menu protocol asks.
    for (const char* method : {"GetLayout", "AboutToShow", "Event"}) {
        std::string error;
        // Each method has its own argument signature. Id 7 is outside the menu's 1 to 3, so the
        // refusal is about the entry and not about malformed arguments.
        GVariant* args = std::string(method) == "GetLayout"
                             ? g_variant_new("(ii@as)", 7, -1, g_variant_new_strv(nullptr, 0))
                         : std::string(method) == "AboutToShow"
                             ? g_variant_new("(i)", 7)
                             : g_variant_new("(isvu)", 7, "clicked", g_variant_new_string(""), 0u);
        EXPECT_EQ(menuCall(name, method, args, &error), nullptr) << method;
        EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs") << method;
    }

    // Only a click chooses; the item is a menu, so activating it does nothing.
    click(name, 2, "hovered");
    // The root is a valid target, unlike id 7 above: the event is answered, but there is no entry
    // to choose.
    click(name, 0);
    GVariant* activated = panel.call(name, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 5, 5));
    ASSERT_NE(activated, nullptr);
    g_variant_unref(activated);
    click(name, 2);
    ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }, std::chrono::seconds(10)));
    // Gives a late, unwanted choice time to arrive, so that the exact comparison also rules out
    // one from the hover, the root or the activation.
    settle();
    EXPECT_EQ(chosen, (std::vector<std::pair<int, std::string>>{{2, ""}}));

    // A host's activation token goes with the next choice only.
    GVariant* given = panel.call(name, kItemPath, kItemInterface, "ProvideXdgActivationToken",
                                 g_variant_new("(s)", "token-17"));
    ASSERT_NE(given, nullptr);
    g_variant_unref(given);
    click(name, 1);
    GVariant* group = menuCall(name, "EventGroup",
                               g_variant_new_parsed("([(3, 'clicked', <''>, uint32 0), (8, 'clicked', <''>, uint32 0)],)"));
    // The reply lists the ids that were not found. The unknown 8 does not hold up the click on 3,
    // which arrives as the third choice and without the token that entry 1 used.
    EXPECT_EQ(printed(group), "([8],)");
    ASSERT_TRUE(pumpUntil([&] { return chosen.size() == 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(chosen, (std::vector<std::pair<int, std::string>>{{2, ""}, {1, "token-17"}, {3, ""}}));
}

TEST_F(StatusNotifierTest, FollowsTheWatcherAsItComesAndGoes) {
    // Made while no watcher is on the bus: creation still succeeds, and the item waits unshown.
    auto item = makeItem();
    settle();
    EXPECT_FALSE(item->shown());
    for (int round = 1; round <= 2; ++round) {
        panel.startWatcher();
        // The round number is the registration count to wait for: round 2 needs a second
        // registration, so it cannot pick up the name from round 1.
        const std::string name = registeredName(round);
        EXPECT_EQ(name, panel.registrants().back()) << round;
        ASSERT_TRUE(pumpUntil([&] { return item->shown(); }, std::chrono::seconds(10))) << round;
        panel.stopWatcher();
        ASSERT_TRUE(pumpUntil([&] { return !item->shown(); }, std::chrono::seconds(10))) << round;
    }
    // Only changes are reported: the unshown state at the start adds no leading false.
    EXPECT_EQ(hostChanges, (std::vector<bool>{true, false, true, false}));
}

TEST(TrayPixmapsTest, EveryTraySizeFromTheNearestLargerIconInHostOrder) {
    wxIconBundle icons;
    // Different colours and opacities reveal which icon each pixmap was made from. Sizes 22, 24
    // and 32 have the 32-pixel icon as nearest larger one; 48, 64 and 128 have none larger and are
    // scaled up from it.
    icons.AddIcon(plainIcon(16, 200, 0, 0, 255));
    icons.AddIcon(plainIcon(32, 0, 0, 200, 128));
    const std::vector<TrayPixmap> pixmaps = trayPixmaps(icons);
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128};
    ASSERT_EQ(pixmaps.size(), std::size(sizes));
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
        const TrayPixmap& p = pixmaps[i];
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(p.width, sizes[i]);
        EXPECT_EQ(p.height, sizes[i]);
        ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(sizes[i] * sizes[i] * 4));
        // The centre pixel: red from the 16-pixel icon, half-transparent blue from the larger one.
        const std::size_t centre = (static_cast<std::size_t>(sizes[i] / 2) * sizes[i] + sizes[i] / 2) * 4;
        // Bytes run alpha, red, green, blue. At size 16 the centre offset is (8 * 16 + 8) * 4 =
        // 544 of 1024 bytes, where opaque red reads 255, 200, 0, 0.
        const std::vector<std::uint8_t> expected =
            sizes[i] == 16 ? std::vector<std::uint8_t>{255, 200, 0, 0} : std::vector<std::uint8_t>{128, 0, 0, 200};
        for (std::size_t c = 0; c < 4; ++c)  // scaled: one step of rounding either way
            EXPECT_NEAR(p.argb[centre + c], expected[c], 1) << "channel " << c;
    }
    EXPECT_TRUE(trayPixmaps(wxIconBundle()).empty());
}

// The window's tray with a StatusNotifier host on a private bus.
class StatusNotifierWindowTest : public WindowTest {
protected:
    // Puts the window's item on the private bus instead of the session's. The window is not built
    // here, because a test first has to decide whether a watcher is running.
    void SetUp() override {
        statusNotifier = [this](StatusNotifierContent content, StatusNotifierEvents events) {
            return busStatusNotifierItem(bus.address(), std::move(content), std::move(events));
        };
    }

    void pressMinimize() {
        wxCommandEvent event(wxEVT_BUTTON, w().minimizeButton->GetId());
        event.SetEventObject(w().minimizeButton);
        w().minimizeButton->ProcessWindowEvent(event);
        settle();
    }

    PrivateBus bus;
    PanelSide panel{bus.address()};
};

TEST_F(StatusNotifierWindowTest, TheHostsTrayReplacesTheToolkitsAndItsMenuDrivesTheWindow) {
    panel.startWatcher();
    buildWindow();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered().empty(); }, std::chrono::seconds(10)));
    const std::string name = panel.registered().back();
    EXPECT_TRUE(w().trayAvailable);
    EXPECT_FALSE(w().tray->toolkitIcon()->IsIconInstalled());  // one icon, not two

    // The menu in the window's language, as the toolkit's tray shows it.
    GVariant* layout = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    const std::string printedLayout = printed(layout);
    // Matches the labels as printed, which works while none contains an underscore, doubled in the
    // layout, or a single quote, which changes how the variant is quoted.
    for (const TrayMenuEntry& entry : trayMenu())
        EXPECT_NE(printedLayout.find("'label': <'" + entry.label + "'>"), std::string::npos) << entry.label;

    const auto clickEntry = [&](int id) {
        GVariant* reply = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    };
    clickEntry(CorvaneTaskBarIcon::ID_HIDE);
    ASSERT_TRUE(pumpUntil([&] { return !frame->IsShown(); }));
    clickEntry(CorvaneTaskBarIcon::ID_SHOW);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));

    // Hidden to the host's tray, the window comes back when the host goes away.
    pressMinimize();
    // Without this, the wait below would also pass for a window that had never been hidden.
    ASSERT_FALSE(frame->IsShown());
    panel.stopWatcher();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShown(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(w().tray->toolkitIcon()->IsIconInstalled());
    // Whether the toolkit has a tray depends on the desktop running the test, so the expectation
    // is asked for and not fixed.
    EXPECT_EQ(w().trayAvailable, wxTaskBarIcon::IsAvailable());  // the toolkit's tray, if any, again

    // A host that comes later takes the icon over.
    panel.startWatcher();
    // The first registration stays in the list, so a size of 2 means the item has registered with
    // the new watcher.
    ASSERT_TRUE(pumpUntil([&] { return panel.registered().size() == 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(pumpUntil([&] { return w().trayAvailable; }, std::chrono::seconds(10)));
    EXPECT_FALSE(w().tray->toolkitIcon()->IsIconInstalled());
    pressMinimize();
    EXPECT_FALSE(frame->IsShown());

    // Closing takes the item off the bus.
    closeWindow();
    EXPECT_TRUE(pumpUntil([&] { return !panel.hasOwner(panel.registered().back()); }, std::chrono::seconds(10)));
}

TEST_F(StatusNotifierWindowTest, QuitFromTheHostsMenuEndsTheEventLoop) {
    panel.startWatcher();
    buildWindow();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered().empty(); }, std::chrono::seconds(10)));
    const std::string name = panel.registered().back();
    // Hidden first, so that quitting is tested with no visible window.
    pressMinimize();
    ASSERT_FALSE(frame->IsShown());

    bool timedOut = false;
    wxTimer watchdog;
    // If the quit did not end the loop, OnRun would never return. After 20 seconds the timer ends
    // it, and the flag tells that ending from the expected one.
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timedOut = true;
        wxTheApp->ExitMainLoop();
    });
    watchdog.StartOnce(20000);
    // Sent from another thread: the loop that answers it is the application's own.
    GError* error = nullptr;
    std::thread host([&] {
        // Entry 3 is Quit. The call gives up after 5 seconds, well before the watchdog, so a lost
        // reply is reported through `error` and the join below cannot wait forever.
        GVariant* reply = g_dbus_connection_call_sync(
            panel.connection(), name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", 3, "clicked", g_variant_new_string(""), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (reply != nullptr) g_variant_unref(reply);
    });
    wxTheApp->OnRun();
    watchdog.Stop();
    // Joined before `error` is read, since the thread writes it, and before the locals it captured
    // go out of scope.
    host.join();
    if (error != nullptr) ADD_FAILURE() << error->message;
    // The quit has destroyed the frame, so the fixture must not keep a pointer to it.
    frame = nullptr;
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
}

}  // namespace
}  // namespace corvane::test
