/*
 * Runs a real window inside a test without a main loop: the pump functions handle queued calls,
 * events and idle work on the calling thread until a condition holds. buildWindow() hands the
 * window a poster, an HTTPS double and a scripted upgrade library, so answers and scripts are set
 * before the action that uses them and the recorded calls are read afterwards. Both doubles guard
 * their state with a mutex, since they may be called from another thread. detect() and lose()
 * drain the poster, so they need buildWindow() first.
 */
#include "ui_fixture.h"

#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/imagbmp.h>
#include <wx/toplevel.h>

#include "base/path_text.h"
#include "tests/firmware/temp_dir.h"
#include "ui/window_group.h"

namespace corvane::test {

// `done` is tested after a full round and before the deadline, so it is tried at least once even
// with a zero limit, and a condition met in the last round still counts.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool drain(PostFacility& poster) {
    // Shared with the task rather than kept on the stack: after a timeout the task may still run
    // when drain() has returned.
    auto ran = std::make_shared<bool>(false);
    poster.post([ran] { *ran = true; });
    return pumpUntil([ran] { return *ran; });
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
    }
}

std::string FakeHttps::get(const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded before the throw, so a failed request shows in urls() too.
    urls_.push_back(url);
    if (fail_) throw HttpsError("connection refused");
    return body_;
}

void FakeHttps::answer(std::string body) {
    std::lock_guard<std::mutex> guard(mutex_);
    body_ = std::move(body);
    // Ends an earlier fail(); without this the new body would never be returned.
    fail_ = false;
}

void FakeHttps::fail() {
    std::lock_guard<std::mutex> guard(mutex_);
    fail_ = true;
}

std::vector<std::string> FakeHttps::urls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return urls_;
}

// Works from a copy of the script taken at construction, so a later script() call affects only
// objects created after it. The factory must outlive it, because calls are recorded there.
class ScriptedDfu : public HidDfu {
public:
    explicit ScriptedDfu(ScriptedDfuFactory& owner) : owner_(owner) {
        std::lock_guard<std::mutex> guard(owner_.mutex_);
        script_ = owner_.script_;
    }
    ~ScriptedDfu() override {
        while (script_.destroyBlocks) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::pair<int, int> hidDfuConnect(int vid, int pid, int usage, int usagePage) override {
        owner_.record("connect " + std::to_string(vid) + " " + std::to_string(pid) + " " + std::to_string(usage) +
                      " " + std::to_string(usagePage));
        return {script_.connect, 1};
    }
    int hidDfuUpgradeBin(const std::string& fileName) override {
        owner_.record("upgrade " + fileName);
        return script_.upgrade;
    }
    int hidDfuGetProgress() override {
        // With progress {0, 40, 100} the first three calls return those values and later ones
        // return progressAfter; next_ stops at the size.
        const int value = next_ < script_.progress.size() ? script_.progress[next_++] : script_.progressAfter;
        return value;
    }
    int hidDfuGetResult() override { return script_.result; }
    int hidDfuDisconnect() override {
        owner_.record("disconnect");
        return script_.disconnect;
    }

private:
    ScriptedDfuFactory& owner_;
    DfuScript script_;
    std::size_t next_ = 0;
};

std::unique_ptr<HidDfu> ScriptedDfuFactory::create(const std::string& appPath) {
    // record() has released the mutex before the constructor below locks it again; std::mutex is
    // not recursive, so holding it across both would deadlock.
    record("create " + appPath);
    return std::make_unique<ScriptedDfu>(*this);
}

void ScriptedDfuFactory::script(DfuScript s) {
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = std::move(s);
}

std::vector<std::string> ScriptedDfuFactory::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void ScriptedDfuFactory::record(std::string call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
}

namespace {

wxBitmap drawSwitch(bool on) {
    wxBitmap bitmap(48, 24, 32);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetBrush(on ? wxBrush(wxColour(40, 160, 80)) : wxBrush(wxColour(170, 170, 170)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRoundedRectangle(2, 2, 44, 20, 10);
    dc.SetBrush(*wxWHITE_BRUSH);
    // The knob, of radius 8, spans x 26 to 42 when on and 6 to 22 when off, inside the track from
    // 2 to 46.
    dc.DrawCircle(on ? 34 : 14, 12, 8);
    // Releases the bitmap from the DC before it is handed out.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

bool showsImage(wxBitmapButton* button, const wxBitmapBundle& image) {
    // IsSameAs compares the shared data, not pixels: an equal picture loaded separately does not
    // match.
    return button->GetBitmapLabel().IsSameAs(image.GetBitmapFor(button));
}

void writeTestImages(const std::filesystem::path& dir) {
    // Handlers are global to the process and owned by wxImage once added, so repeated calls must
    // not add them twice.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
    const auto file = [&dir](const char* name) { return fromUtf8(pathToUtf8(dir / name)); };
    drawSwitch(true).SaveFile(file("onS.png"), wxBITMAP_TYPE_PNG);
    drawSwitch(false).SaveFile(file("offS.png"), wxBITMAP_TYPE_PNG);
    wxBitmap logo(160, 40, 32);
    {
        wxMemoryDC dc(logo);
        dc.SetBackground(wxBrush(wxColour(20, 60, 120)));
        dc.Clear();
    }
    logo.SaveFile(file("CorvaneHeader.png"), wxBITMAP_TYPE_PNG);
    wxImage icon = drawSwitch(true).ConvertToImage().Rescale(32, 32);
    icon.SaveFile(file("CorvaneApp.ico"), wxBITMAP_TYPE_ICO);
}

// Builds nothing, so that a derived fixture or test can choose the platform, images and notifier
// first.
void WindowTest::SetUp() {}

void WindowTest::buildWindow(Platform platform, bool withImages) {
    // Not ASCII, as an install folder under a user's name may be.
    appDir = fakes::makeTempDir("corvane-ui-J\xc3\xb6rg");
    if (withImages) writeTestImages(appDir);
    poster = std::make_unique<WxPoster>();
    WindowContext context;
    context.appPath = appDir;
    context.platform = platform;
    context.siteUrl = "https://www.brisco.test";
    // The context gets plain pointers to fixture members, which is why TearDown() shuts the window
    // down before they are destroyed.
    context.poster = poster.get();
    context.https = &https;
    context.dfuFactory = &dfu;
    context.dfuTimings = DfuTimings{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    context.statusNotifier = statusNotifier;
    frame = createAppFrame(context);
    frame->Show();
    ASSERT_TRUE(pumpUntil([this] { return frame->IsShownOnScreen(); }));
    settle();
}

void WindowTest::closeWindow() {
    // Lets a test close the window itself and TearDown() call this again.
    if (ui::window().appFrame != nullptr) {
        wxCommandEvent event(wxEVT_BUTTON);
        ui::quit_window(event);
    }
    // Destroying a top-level window is deferred to idle time, so the list empties only while the
    // queues are pumped.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.IsEmpty(); }));
    frame = nullptr;
}

void WindowTest::TearDown() {
    closeWindow();
    shutdownWindow();
    attachStateMachine(nullptr);
    if (!appDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(appDir, ignored);
    }
}

void WindowTest::detect(const std::string& version, const std::string& port) {
    std::thread link([&] { windowObserver().deviceDetected(true, port, version); });
    // Joined before draining: whatever the observer call posted is then queued ahead of drain()'s
    // marker.
    link.join();
    ASSERT_TRUE(drain(*poster));
}

void WindowTest::lose() {
    std::thread link([] { windowObserver().deviceDetected(false, std::nullopt, std::nullopt); });
    link.join();
    ASSERT_TRUE(drain(*poster));
}

}  // namespace corvane::test
