// The window in other languages: the real catalogues from the build tree,
// loaded as start-up loads them, and the real images. Each language's window
// is saved as <build>/test-artifacts/ui/window-<lang>.png (at start-up) and
// window-<lang>-connected.png (a broadcasting dongle with a newer firmware out).
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "app/catalogue.h"
#include "ui/app_frame.h"
#include "ui/text_tables.h"
#include "ui/window.h"
#include "ui/window_group.h"
#include "ui/wx_poster.h"
#include "ui_fixture.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRuntimeDir = CORVANE_TEST_RUNTIME_DIR;
const fs::path kArtifactDir = CORVANE_TEST_ARTIFACT_DIR;

std::string utf8(const wxString& s) { return s.utf8_string(); }

// The languages whose catalogue the build laid under <runtime>/locales.
std::vector<std::string> shippedLanguages() {
    std::vector<std::string> languages;
    for (const auto& entry : fs::directory_iterator(kRuntimeDir / "locales")) {
        if (fs::exists(entry.path() / "LC_MESSAGES" / "messages.mo")) languages.push_back(entry.path().filename());
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

// What the X server shows of the frame, status bar included.
bool saveScreenshot(wxFrame* frame, const fs::path& file) {
    frame->Refresh();
    frame->Update();
    // GTK paints on its frame clock: let it run a few frames.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(frame->GetHandle()));
    if (gdk == nullptr) return false;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (pixbuf == nullptr) return false;
    fs::create_directories(file.parent_path());
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// Every shown text-bearing control below `parent` gets at least its natural
// size and lies inside its parent: nothing is cut off.
void expectNothingClipped(wxWindow* parent, const std::string& where) {
    const wxSize room = parent->GetClientSize();
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel() || dynamic_cast<wxStatusBar*>(child) != nullptr) continue;
        const bool hasText = dynamic_cast<wxStaticText*>(child) != nullptr || dynamic_cast<wxButton*>(child) != nullptr ||
                             dynamic_cast<wxCheckBox*>(child) != nullptr ||
                             dynamic_cast<wxRadioButton*>(child) != nullptr ||
                             dynamic_cast<wxStaticBox*>(child) != nullptr ||
                             dynamic_cast<wxHyperlinkCtrl*>(child) != nullptr;
        const wxRect rect = child->GetRect();
        const wxSize best = child->GetBestSize();
        const std::string what = where + ": " + utf8(child->GetName()) + " \"" + utf8(child->GetLabel()) + "\" at " +
                                 std::to_string(rect.width) + "x" + std::to_string(rect.height) + ", needs " +
                                 std::to_string(best.x) + "x" + std::to_string(best.y);
        if (hasText) {
            EXPECT_GE(rect.width, best.x) << what;
            EXPECT_GE(rect.height, best.y) << what;
        }
        EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.GetRight() < room.x && rect.GetBottom() < room.y)
            << what << " outside its parent's " << room.x << "x" << room.y;
        expectNothingClipped(child, where);
    }
}

// The explanation is a text view that wraps its text: all of its lines, as
// the view has laid them out, fit in the height the window gave it.
void expectExplanationFits(const std::string& where) {
    wxTextCtrl* text = ui::window().resetExplanationLabel;
    GtkWidget* scrolled = GTK_WIDGET(text->GetHandle());
    ASSERT_TRUE(GTK_IS_BIN(scrolled));
    GtkTextView* view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(scrolled)));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &end);
    int y = 0;
    int height = 0;
    gtk_text_view_get_line_yrange(view, &end, &y, &height);
    EXPECT_LE(y + height, gtk_widget_get_allocated_height(GTK_WIDGET(view)))
        << where << ": explanation \"" << utf8(text->GetValue()) << "\" is cut off";
}

void expectStatusFits(wxFrame* frame, const std::string& where) {
    wxStatusBar* bar = frame->GetStatusBar();
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(0, field));
    EXPECT_LE(bar->GetTextExtent(bar->GetStatusText()).x, field.width)
        << where << ": status \"" << utf8(bar->GetStatusText()) << "\"";
}

// As expectStatusFits(), with the room the bar leaves the text when it draws
// it: the field less a margin of 5 pixels on either side and the size grip, a
// square as high as the bar (wxStatusBarGeneric); a longer text would end in
// an ellipsis.
void expectStatusFitsBesideTheGrip(wxFrame* frame, const std::string& where) {
    wxStatusBar* bar = frame->GetStatusBar();
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(0, field));
    const int room = field.width - 2 * 5 - bar->GetClientSize().y;
    EXPECT_LE(bar->GetTextExtent(bar->GetStatusText()).x, room)
        << where << ": status \"" << utf8(bar->GetStatusText()) << "\"";
}

class WindowLanguageTest : public testing::Test {
protected:
    // Loads the catalogue of `language` (none: English) and opens the window
    // from the build tree, as start-up does.
    wxFrame* open(const std::optional<std::string>& language, bool* loaded = nullptr) {
        const bool ok = loadCatalogue(kRuntimeDir.string(), language);
        if (loaded != nullptr) *loaded = ok;
        ui::buildTextTables();
        poster = std::make_unique<ui::WxPoster>();
        ui::WindowContext context;
        context.appPath = kRuntimeDir.string();
        context.platform = Platform::Other;
        context.siteUrl = "https://www.brisco.test";
        context.poster = poster.get();
        context.https = &https;
        context.dfuFactory = &dfu;
        frame = ui::createAppFrame(context);
        frame->SetPosition(wxPoint(0, 0));
        frame->Show();
        EXPECT_TRUE(pumpUntil([this] { return frame->IsShownOnScreen(); }));
        settle();
        return frame;
    }

    // A dongle with an older firmware, broadcasting, with the longest state
    // texts of this language shown, then a failed firmware check; returns the
    // frame's width (the window only ever grows to fit its content).
    int connectAndBroadcast() {
        https.answer("2.1.6\n");
        std::thread link([] { ui::windowObserver().deviceDetected(true, "ttyACM0", "2.1.5b"); });
        link.join();
        EXPECT_TRUE(drain(*poster));
        auto& observer = ui::windowObserver();
        observer.audioModeInd(2);
        observer.broadcastModeInd(6);
        observer.broadcastNameInd("Brisco Living Room");
        observer.pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro"});
        observer.ledEnabledInd(1);
        observer.gattClientEnabledInd(1);
        observer.audioCodecInUseInd(10, 196, 1100);
        const auto longest = [this](const auto& texts) {
            int index = 0;
            for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
                if (frame->GetTextExtent(texts[i]).x > frame->GetTextExtent(texts[index]).x) index = i;
            }
            return index;
        };
        observer.sourceStateInd(longest(ui::sourceStateStr()));
        observer.leAudioStateInd(longest(ui::leaStateStr()));
        settle();
        // The next check fails: the firmware link keeps showing, with the current version.
        https.fail();
        std::thread again([] { ui::windowObserver().deviceDetected(true, "ttyACM0", "2.1.5b"); });
        again.join();
        EXPECT_TRUE(drain(*poster));
        settle();
        return frame->GetSize().x;
    }

    // The status bar says why a dongle that is plugged in cannot be used: each
    // of those texts fits in the status bar of the window as it is.
    void expectRefusalsFit(const std::string& where) {
        using Kind = OpenFailure::Kind;
        const OpenFailure failures[] = {
            {Kind::PermissionDenied, "dialout"}, {Kind::PermissionDenied, ""}, {Kind::InUse, ""}, {Kind::Other, ""}};
        for (const OpenFailure& failure : failures) {
            ui::windowObserver().openFailureInd(failure);
            std::thread link([] { ui::windowObserver().deviceDetected(false, std::nullopt, std::nullopt); });
            link.join();
            EXPECT_TRUE(drain(*poster));
            settle();
            expectStatusFitsBesideTheGrip(frame, where + ", refused port");
        }
        ui::windowObserver().openFailureInd(std::nullopt);
    }

    void close() {
        if (ui::window().appFrame != nullptr) {
            wxCommandEvent event(wxEVT_BUTTON);
            ui::quit_window(event);
        }
        EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.IsEmpty(); }));
        frame = nullptr;
        ui::shutdownWindow();
    }

    void TearDown() override {
        close();
        loadCatalogue(kRuntimeDir.string(), std::nullopt);
        ui::buildTextTables();
    }

    std::unique_ptr<ui::WxPoster> poster;
    FakeHttps https;
    ScriptedDfuFactory dfu;
    wxFrame* frame = nullptr;
};

// A few texts of the window as the catalogue of one language has them.
struct Expected {
    const char* language;
    const char* initializing;  // status bar and dongle state
    const char* audioMode;     // group caption
    const char* quitApp;       // button
    const char* gaming;        // radio button
    const char* disconnected;  // LE Audio state
    const char* ledTooltip;    // "Toggle switch for", " ", "LED", " ", " Off"
    const char* preferLea;     // check box: two translated pieces around literals
};

const Expected kEnglish{"en",           "Initializing", "Audio Mode", "Quit App", "Gaming (one-to-one)",
                        "Disconnected", "Toggle switch for LED  Off",
                        "Prefer using LE audio for dual-mode devices (Must be disabled for aptX™ Lossless)"};

const Expected kTranslated[] = {
    {"de", "Initialisierung", "Audiomodus", "Beenden", "Gaming (1:1)", "Getrennt", "Schalter für LED  Aus",
     "LE Audio bei Dual-Mode-Geräten bevorzugen (Deaktivieren für aptX™ Lossless)"},
    {"ja", "初期化中", "オーディオモード", "アプリを終了", "ゲーム（1 対 1）", "未接続", "切り替えスイッチ: LED  オフ",
     "デュアルモード機器では LE Audio を優先 (無効化が必要: aptX™ Lossless)"},
};

void expectTexts(const Expected& e) {
    const ui::Window& w = ui::window();
    EXPECT_EQ(utf8(w.statusBar->GetStatusText()), e.initializing);
    EXPECT_EQ(utf8(w.dongleStateText->GetLabel()), e.initializing);
    EXPECT_EQ(utf8(w.audioModeSb->GetLabel()), e.audioMode);
    EXPECT_EQ(utf8(w.quitButton->GetLabel()), e.quitApp);
    EXPECT_EQ(utf8(w.audioModeGamingRadioButton->GetLabel()), e.gaming);
    EXPECT_EQ(utf8(w.leaStateText->GetLabel()), e.disconnected);
    EXPECT_EQ(utf8(w.ledEnableButton->GetToolTipText()), e.ledTooltip);
    EXPECT_EQ(utf8(w.preferLeaCheckBox->GetLabel()), e.preferLea);
}

TEST_F(WindowLanguageTest, OpensWithTheTranslatedTexts) {
    for (const Expected& e : kTranslated) {
        SCOPED_TRACE(e.language);
        bool loaded = false;
        open(e.language, &loaded);
        EXPECT_TRUE(loaded);
        expectTexts(e);
        EXPECT_TRUE(saveScreenshot(frame, kArtifactDir / ("window-" + std::string(e.language) + ".png")));
        close();
    }
}

TEST_F(WindowLanguageTest, LanguageWithoutCatalogueShowsEnglish) {
    for (const std::optional<std::string>& language : {std::optional<std::string>("xx"), std::optional<std::string>()}) {
        SCOPED_TRACE(language.value_or("no language"));
        bool loaded = true;
        open(language, &loaded);
        EXPECT_FALSE(loaded);
        expectTexts(kEnglish);
        close();
    }
}

// No translation cuts a label off or makes the window wider than English does,
// at start-up or with the longest state texts showing.
TEST_F(WindowLanguageTest, NoLanguageClipsOrWidensTheWindow) {
    open(std::nullopt);
    const wxSize englishStart = frame->GetSize();
    EXPECT_TRUE(saveScreenshot(frame, kArtifactDir / "window-en.png"));
    expectRefusalsFit("en at start-up");
    const int englishConnected = connectAndBroadcast();
    expectNothingClipped(frame, "en connected");
    expectExplanationFits("en connected");
    EXPECT_TRUE(saveScreenshot(frame, kArtifactDir / "window-en-connected.png"));
    close();

    const std::vector<std::string> languages = shippedLanguages();
    ASSERT_FALSE(languages.empty());
    for (const std::string& language : languages) {
        SCOPED_TRACE(language);
        open(language);
        const std::string shot = "window-" + language;
        EXPECT_TRUE(saveScreenshot(frame, kArtifactDir / (shot + ".png")));
        EXPECT_LE(frame->GetSize().x, englishStart.x) << language << " at start-up";
        expectNothingClipped(frame, language + " at start-up");
        expectExplanationFits(language + " at start-up");
        expectStatusFits(frame, language + " at start-up");
        expectRefusalsFit(language + " at start-up");

        EXPECT_LE(connectAndBroadcast(), englishConnected) << language << " connected";
        expectNothingClipped(frame, language + " connected");
        expectExplanationFits(language + " connected");
        expectStatusFits(frame, language + " connected");
        EXPECT_TRUE(saveScreenshot(frame, kArtifactDir / (shot + "-connected.png")));
        close();
    }
}

}  // namespace
}  // namespace corvane::test
