// Corvane: start-up, the event loop and the end of the process.
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/translation.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/language.h"
#include "firmware/curl_https_client.h"
#include "firmware/site_url.h"
#include "firmware/hid_dfu_library.h"
#include "link/libserialport_facility.h"
#include "statemachine/wren_state_machine.h"
#include "ui/app_frame.h"
#include "ui/wx_poster.h"

namespace corvane {
namespace {

// Loads the "messages" catalogue of `language` from <appPath>/locales; a
// missing catalogue leaves every text in English.
void loadCatalogue(const std::string& appPath, const std::optional<std::string>& language) {
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    if (!language) return;
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(
        wxString::FromUTF8(appPath + wxString(wxFileName::GetPathSeparator()).ToStdString() + "locales"));
    translations->SetLanguage(wxString::FromUTF8(*language));
    translations->AddCatalog("messages");
}

class CorvaneApp : public wxApp {
public:
    explicit CorvaneApp(std::string appPath) : appPath_(std::move(appPath)) {}

    bool OnInit() override {
        // No wxApp::OnInit: Corvane takes no command-line options.
        const Platform platform = hostPlatform();
        loadCatalogue(appPath_, chooseLanguage(platform));
        ui::buildTextTables();
        wxInitAllImageHandlers();

        CurlHttpsClient::globalInit();
        https_ = std::make_unique<CurlHttpsClient>(CurlHttpsClient::bundledCaPath(appPath_));
        dfuFactory_ = std::make_unique<HidDfuLibrary>();
        poster_ = std::make_unique<ui::WxPoster>();

        ui::WindowContext context;
        context.appPath = appPath_;
        context.platform = platform;
        context.siteUrl = defaultSiteUrl();
        context.poster = poster_.get();
        context.https = https_.get();
        context.dfuFactory = dfuFactory_.get();
        wxFrame* frame = ui::createAppFrame(context);
        frame->Show();

        // The link thread is detached and lives as long as the process.
        serial_ = std::make_unique<LibSerialportFacility>();
        stateMachine_ = std::make_unique<WrenStateMachine>(ui::windowObserver(), *poster_, *serial_);
        ui::attachStateMachine(stateMachine_.get());
        stateMachine_->start();
        return true;
    }

    int OnExit() override {
        poster_->close();
        ui::shutdownWindow();  // waits for a running firmware upgrade
        return wxApp::OnExit();
    }

private:
    std::string appPath_;
    std::unique_ptr<HttpsClient> https_;
    std::unique_ptr<HidDfuFactory> dfuFactory_;
    std::unique_ptr<ui::WxPoster> poster_;
    std::unique_ptr<SerialFacility> serial_;
    // Never destroyed: the detached link thread uses it until the process ends.
    std::unique_ptr<WrenStateMachine> stateMachine_;
};

}  // namespace
}  // namespace corvane

wxIMPLEMENT_APP_NO_MAIN(corvane::CorvaneApp);

int main(int argc, char** argv) {
    const std::string appPath = corvane::applicationDirectory(argc > 0 ? argv[0] : nullptr);
    wxApp::SetInstance(new corvane::CorvaneApp(appPath));
    const int code = wxEntry(argc, argv);
    // The link thread may still be blocked on the port: end the process here,
    // without running static destructors under its feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
