// Corvane: start-up, the event loop and the end of the process.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/catalogue.h"
#include "app/display_failure.h"
#include "app/stderr_capture.h"
#include "app/language.h"
#include "channel/remote_control.h"
#include "channel/single_instance.h"
#include "base/diag.h"
#include "firmware/curl_https_client.h"
#include "firmware/site_url.h"
#include "firmware/hid_dfu_library.h"
#include "link/system_serial_facility.h"
#include "statemachine/wren_state_machine.h"
#include "ui/app_frame.h"
#include "ui/present_window.h"
#include "ui/status_notifier_item.h"
#include "ui/toolkit_environment.h"
#include "ui/window_commands.h"
#include "ui/window_group.h"
#include "ui/wx_poster.h"

namespace corvane {
namespace {

class CorvaneApp : public wxApp {
public:
    // `noDisplay` gets what the libraries said when the toolkit found no
    // display to open; it outlives the application object.
    CorvaneApp(std::filesystem::path appPath, std::unique_ptr<RunningInstance> instance,
               std::optional<std::string>& noDisplay)
        : noDisplay_(noDisplay), appPath_(std::move(appPath)), instance_(std::move(instance)) {}

    // The toolkit's start: where no display can be opened, the toolkit would
    // report it in a dialog it cannot open either; main() says it instead.
    // The reason the display's own library gave (X's "Authorization
    // required", for one) is held back for that sentence.
    bool Initialize(int& argc, wxChar** argv) override {
        wxLogNull noDialog;
        StandardErrorCapture reasons;
        if (wxApp::Initialize(argc, argv)) return true;  // what was written goes on to standard error
        noDisplay_ = reasons.take();
        return false;
    }

    bool OnInit() override {
        // No wxApp::OnInit: Corvane takes no command-line options.
        ui::restoreToolkitEnvironment();
        const Platform platform = hostPlatform();
        loadCatalogue(appPath_, chooseLanguage(platform));
        ui::buildTextTables();
        wxInitAllImageHandlers();

        // What the link thread uses lives until the process ends: the thread is
        // detached and still runs while the application object is destroyed.
        // libcurl is loaded and initialised by the first fetch, not here.
        https_ = new CurlHttpsClient(CurlHttpsClient::bundledCaPath(appPath_));
        dfuFactory_ = new HidDfuLibrary();
        poster_ = new ui::WxPoster();

        // corvanectl's requests are answered from what the window is told, and its
        // commands carried by the window.
        commands_ = new ui::WindowCommands();
        remote_ = new RemoteControl(ui::windowObserver(), *poster_, *commands_);

        ui::WindowContext context;
        context.appPath = appPath_;
        context.platform = platform;
        context.siteUrl = defaultSiteUrl();
        context.poster = poster_;
        context.https = https_;
        context.dfuFactory = dfuFactory_;
        context.statusNotifier = ui::sessionStatusNotifierItem;
        context.firmwareChecked = [remote = remote_](const std::string& latest) { remote->setLatestFirmware(latest); };
        wxFrame* frame = ui::createAppFrame(context);
        frame->Show();

        // Every diagnostic line also goes to the clients that follow the log.
        diag::setSink([remote = remote_](std::string_view line) {
            diag::writeToStandardOutput(line);
            remote->logLine(line);
        });

        // Later starts of Corvane show this window instead of running a second one;
        // corvanectl's requests go to the window too.
        if (instance_) {
            // Asked to quit from outside (Windows' installer): as the tray's "Quit".
            instance_->onQuitRequest([poster = poster_] { poster->post([] { ui::close_window(); }); });
            instance_->listen(
                [poster = poster_](const ShowRequest& request) {
                    poster->post([request] { ui::present_window(request.startupId, request.activationToken); });
                },
                [remote = remote_](const ChannelRequest& request, std::shared_ptr<ChannelReply> reply) {
                    remote->handle(request, std::move(reply));
                });
        }

        serial_ = systemSerialFacility().release();
        stateMachine_ = new WrenStateMachine(*remote_, *poster_, *serial_);
        remote_->attach(*stateMachine_);
        ui::attachStateMachine(stateMachine_);
        stateMachine_->start();
        return true;
    }

    int OnExit() override {
        // A start from now on runs as the one instance (it finds the port in
        // use until this process, which may wait for an upgrade, has ended).
        instance_.reset();
        // The link stops reading (a wait on the port is woken) and posts nothing more.
        if (stateMachine_ != nullptr) stateMachine_->link().quit();
        poster_->close();
        ui::shutdownWindow();  // waits for a running firmware upgrade
        return wxApp::OnExit();
    }

private:
    std::optional<std::string>& noDisplay_;
    std::filesystem::path appPath_;
    std::unique_ptr<RunningInstance> instance_;
    // Never destroyed (see OnInit).
    HttpsClient* https_ = nullptr;
    HidDfuFactory* dfuFactory_ = nullptr;
    ui::WxPoster* poster_ = nullptr;
    SerialFacility* serial_ = nullptr;
    ui::WindowCommands* commands_ = nullptr;
    RemoteControl* remote_ = nullptr;
    WrenStateMachine* stateMachine_ = nullptr;
};

}  // namespace
}  // namespace corvane


int main(int argc, char** argv) {
    using corvane::InstanceClaim;
    // Before the toolkit starts: a later start touches neither the display nor the port.
    const char* startupId = std::getenv("DESKTOP_STARTUP_ID");
    const char* activationToken = std::getenv("XDG_ACTIVATION_TOKEN");
    InstanceClaim claim = corvane::claimInstance(corvane::ShowRequest{
        startupId != nullptr ? startupId : "", activationToken != nullptr ? activationToken : ""});
    switch (claim.outcome) {
        case InstanceClaim::Outcome::HandedOver:
            corvane::diag::line("Corvane runs already: its window is shown");
            return 0;
        case InstanceClaim::Outcome::NoAnswer:
            corvane::diag::line("Corvane runs already but does not answer: " + claim.detail);
            return 1;
        case InstanceClaim::Outcome::Alone:
            corvane::diag::line("Corvane runs without the one-instance lock: " + claim.detail);
            break;
        case InstanceClaim::Outcome::First:
            break;
    }
    const std::filesystem::path appPath = corvane::applicationDirectory(argc > 0 ? argv[0] : nullptr);
    std::optional<std::string> noDisplay;
    wxApp::SetInstance(new corvane::CorvaneApp(appPath, std::move(claim.instance), noDisplay));
    corvane::ui::prepareToolkitEnvironment();
    int code = wxEntry(argc, argv);  // destroys the application object
    if (noDisplay) {
        std::fprintf(stderr, "%s\n",
                     corvane::noDisplaySentence(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"), *noDisplay)
                         .c_str());
        code = 1;
    }
    // The link thread may still be blocked on the port: end the process here,
    // without running static destructors under its feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
