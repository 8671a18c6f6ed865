#pragma once
// Shared set-up for the window tests: a window built as at start-up in a
// temporary application directory, a real poster, and doubles for the HTTPS
// client and the upgrade library.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbndl.h>
#include <wx/frame.h>

class wxBitmapButton;

#include "firmware/hid_dfu.h"
#include "firmware/https_client.h"
#include "ui/app_frame.h"
#include "ui/window.h"
#include "ui/wx_poster.h"

namespace corvane::test {

using namespace corvane::ui;

// Runs the toolkit's queues until `done` holds; false after `limit`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the toolkit's queues until every task posted through `poster` so far has run.
bool drain(PostFacility& poster);
// A few rounds of the toolkit's queues, for what has no condition to wait on.
void settle();

// A GET answered with a fixed body, or failing. Records every address.
class FakeHttps : public HttpsClient {
public:
    std::string get(const std::string& url) override;
    void answer(std::string body);
    void fail();
    std::vector<std::string> urls() const;

private:
    mutable std::mutex mutex_;
    std::string body_ = "0.0.0";
    bool fail_ = false;
    std::vector<std::string> urls_;
};

// The upgrade library as a script: what each call returns, and what was asked.
struct DfuScript {
    int connect = HIDDFU_ERROR_NONE;
    int upgrade = HIDDFU_ERROR_NONE;
    std::vector<int> progress{0, 40, 100};
    int progressAfter = 100;  // once `progress` is used up
    int result = HIDDFU_ERROR_NONE;
    int disconnect = HIDDFU_ERROR_NONE;
    bool destroyBlocks = false;  // destroying the object never returns, as a library stuck in its transfer
};

class ScriptedDfuFactory : public HidDfuFactory {
public:
    std::unique_ptr<HidDfu> create(const std::string& appPath) override;
    void script(DfuScript s);
    std::vector<std::string> calls() const;  // "create <dir>", "upgrade <file>", ...

private:
    friend class ScriptedDfu;
    void record(std::string call);
    mutable std::mutex mutex_;
    DfuScript script_;
    std::vector<std::string> calls_;
};

// Whether `button` shows `image` at the button's scale.
bool showsImage(wxBitmapButton* button, const wxBitmapBundle& image);

// Writes small on/off switch images, a logo and an icon into `dir`.
void writeTestImages(const std::filesystem::path& dir);

class WindowTest : public testing::Test {
protected:
    // `withImages` false leaves the application directory empty.
    void buildWindow(Platform platform = Platform::Other, bool withImages = true);
    void SetUp() override;
    void TearDown() override;

    // Closes the window as quit_window does and waits until it is gone.
    void closeWindow();

    ui::Window& w() { return ui::window(); }
    // The delegate's detection, called from another thread as the link thread does.
    void detect(const std::string& version, const std::string& port = "ttyACM0");
    void lose();

    std::filesystem::path appDir;
    std::unique_ptr<WxPoster> poster;
    FakeHttps https;
    ScriptedDfuFactory dfu;
    StatusNotifierFactory statusNotifier;  // none unless a test sets it before buildWindow()
    wxFrame* frame = nullptr;
};

}  // namespace corvane::test
