// Renders the window in a few states into PNG files, for looking at the layout.
// Usage: ui_screenshot <output dir> [application dir with the real images]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "ui/app_frame.h"
#include "ui/upgrade_flow.h"
#include "ui/window.h"
#include "ui/wx_poster.h"
#include "ui_fixture.h"

namespace {

// Drives the real window through a fixed sequence of states and captures each from the X screen:
// start-up, a connected device, broadcasting and an upgrade at 40. Device data comes from direct
// calls on the window's observer, while HTTPS and firmware access use test doubles, so no dongle
// is needed. Each state builds on the one before, so the order of the calls decides what later
// pictures show. No main loop runs; events are handled only while the helpers pump them.
class ShotApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void shoot(wxFrame* frame, const std::string& path) {
    // GTK paints on its frame clock: keep the loop turning for a while.
    frame->Refresh();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    // The condition only watches the clock, so the 800 ms are spent handling events; a plain sleep
    // would leave the repaint undone.
    corvane::test::pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    // The X server's own picture of the screen, as a user would see it.
    const wxRect rect = frame->GetScreenRect();
    // The crop is width x height + left + top: a 900x700 frame at the origin gives 900x700+0+0.
    // Since the root window is captured, anything covering the frame appears in the picture too.
    const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                std::to_string(rect.y) + " " + path;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ui_screenshot: import failed\n");
    std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshot <output dir> [application dir]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    wxApp::SetInstance(new ShotApp);
    // The toolkit gets only the program name, so it never tries to parse the two directory
    // arguments.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 1;
    wxTheApp->CallOnInit();

    std::filesystem::path appDir;
    if (argc > 2) {
        appDir = argv[2];
    } else {
        appDir = std::filesystem::temp_directory_path() / "corvane-shot-app";
        std::filesystem::create_directories(appDir);
        corvane::test::writeTestImages(appDir);
    }
    // The context holds pointers to these locals, so they are declared before the frame and stay
    // alive until main returns, after the toolkit's cleanup.
    corvane::ui::WxPoster poster;
    corvane::test::FakeHttps https;
    https.answer("2.1.6\n");
    corvane::test::ScriptedDfuFactory dfu;
    corvane::ui::WindowContext context{appDir.string(), corvane::Platform::Windows, "https://www.brisco.example", &poster,
                                   &https, &dfu, {}};
    wxFrame* frame = corvane::ui::createAppFrame(context);
    frame->SetPosition(wxPoint(0, 0));
    frame->Show();
    shoot(frame, (out / "1-startup.png").string());
    // Setting the variable to any value, even an empty one, turns on the size listing.
    if (std::getenv("SHOT_DEBUG")) {
        auto& w = corvane::ui::window();
        for (wxWindow* x : {(wxWindow*)w.audioModeSb, (wxWindow*)w.audioModeUpperPanel, (wxWindow*)w.audioModeLowerPanel,
                            (wxWindow*)w.windowSb, (wxWindow*)w.minimizeButton, (wxWindow*)w.broadcastAndPairedDevicePanel,
                            (wxWindow*)w.leBroadcastSwitchPanel, (wxWindow*)w.broadcastHighQualityCheckBox,
                            (wxWindow*)w.publicBroadcastButton, (wxWindow*)w.leBroadcastEntryPanel,
                            (wxWindow*)w.aboutSb, (wxWindow*)w.settingsPanel, (wxWindow*)w.versionPanel,
                            (wxWindow*)w.copyRightInfo, (wxWindow*)w.thirdPartyLink, (wxWindow*)w.resetExplanationLabel,
                            (wxWindow*)w.preferLeaCheckBox, (wxWindow*)w.broadcastNameLabel, (wxWindow*)w.broadcastNameEntry}) {
            wxSize best = x->GetBestSize(), min = x->GetEffectiveMinSize(); wxRect r = x->GetRect();
            std::printf("%-32s best %4dx%-4d min %4dx%-4d rect %d,%d %dx%d\n", x->GetName().utf8_str().data(), best.x, best.y, min.x, min.y, r.x, r.y, r.width, r.height);
        }
        std::printf("appSizer min %d x %d\n", w.appSizer->GetMinSize().x, w.appSizer->CalcMin().y);
    }

    auto& observer = corvane::ui::windowObserver();
    // Detection is the one callback that a link thread makes in the application, so it comes from
    // a second thread here as well. Joining and then draining the poster lets its posted work
    // reach the window before the indications below, which must run on the GUI thread.
    std::thread link([&] { observer.deviceDetected(true, "ttyACM0", "2.1.5b"); });
    link.join();
    corvane::test::drain(poster);
    observer.audioModeInd(0);
    observer.sourceStateInd(6);
    observer.leAudioStateInd(0);
    // The second value is a signed byte: 196 is 0xC4, and 196 - 256 gives the -60 dBm shown beside
    // 420Kbps.
    observer.audioCodecInUseInd(6, 196, 420);
    observer.preferLeaInd(0);
    // The mode is a set of bits: 1 encrypts, 2 makes the broadcast public, 4 selects high quality.
    // So 6 is public and high quality without encryption.
    observer.broadcastModeInd(6);
    observer.broadcastNameInd("Brisco Living Room");
    observer.pairedDevicesUpdateInd({"WH-1000XM5", "Galaxy Buds2 Pro", "Bose QC Earbuds II"});
    observer.ledEnabledInd(1);
    observer.aptxLosslessEnabledInd(1);
    std::printf("status: %s / %s\n", frame->GetStatusBar()->GetStatusText().utf8_str().data(),
                corvane::ui::window().dongleStateText->GetLabel().utf8_str().data());
    shoot(frame, (out / "2-connected-mode0.png").string());

    // Only the values that differ are sent; the broadcast name and the LED setting, for instance,
    // carry over from the previous state.
    observer.audioModeInd(2);
    observer.gattClientEnabledInd(0);
    observer.leAudioStateInd(5);
    observer.audioCodecInUseInd(7, 0, 0);
    shoot(frame, (out / "3-broadcast-mode2.png").string());
    if (std::getenv("SHOT_DEBUG")) {
        auto& w = corvane::ui::window();
        for (wxWindow* x : {(wxWindow*)w.newFirmwareUrl, (wxWindow*)w.versionPanel, (wxWindow*)w.aboutSb, (wxWindow*)w.appPanel, (wxWindow*)frame}) {
            wxSize best = x->GetBestSize(); wxRect r = x->GetRect();
            std::printf("%-32s best %4dx%-4d rect %d,%d %dx%d\n", x->GetName().utf8_str().data(), best.x, best.y, r.x, r.y, r.width, r.height);
        }
        std::printf("appSizer min %d x %d\n", w.appSizer->CalcMin().x, w.appSizer->CalcMin().y);
        // Asks GTK directly for the link's minimum and natural width, to compare with the best
        // size wxWidgets reported above.
        gint mn = 0, nat = 0; gtk_widget_get_preferred_width(GTK_WIDGET(w.newFirmwareUrl->GetHandle()), &mn, &nat);
        std::printf("gtk pref %d %d\n", mn, nat);
        std::printf("extent link %d third %d best third %d\n", w.newFirmwareUrl->GetTextExtent(w.newFirmwareUrl->GetLabel()).x,
                    w.thirdPartyLink->GetTextExtent(w.thirdPartyLink->GetLabel()).x, w.thirdPartyLink->GetBestSize().x);
    }

    // Sets the progress display directly; no transfer is started.
    corvane::ui::update_dfu_info(40);
    shoot(frame, (out / "4-upgrade-40.png").string());

    frame->Close();
    // Closing a top-level window normally just schedules its deletion, so pending events are
    // handled while the application object still exists.
    corvane::test::settle();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
