#pragma once
// Start-up's entry to the control window.
#include <filesystem>
#include <functional>
#include <string>

#include "base/platform.h"
#include "base/post.h"
#include "firmware/hid_dfu.h"
#include "firmware/https_client.h"
#include "firmware/wren_dfu_thread.h"
#include "statemachine/wren_state_machine_delegate.h"
#include "ui/status_notifier_item.h"

class wxFrame;

namespace corvane {
class WrenStateMachine;
}

namespace corvane::ui {

// What the window needs from its owner. The facilities are not owned and must
// outlive the window (the poster and the HTTPS client are used from the link
// thread as long as it runs).
struct WindowContext {
    std::filesystem::path appPath;  // the application directory: images, catalogues, upgrade library
    Platform platform = hostPlatform();
    std::string siteUrl;  // the maker's web site: scheme and host, no trailing slash
    // The state machine posts its observer calls through the same facility:
    // the window counts on it when it leaves out an update that repeats the
    // one posted last (PostFacility::postUnlessRepeated).
    PostFacility* poster = nullptr;
    HttpsClient* https = nullptr;
    HidDfuFactory* dfuFactory = nullptr;
    DfuTimings dfuTimings;
    // Makes the tray icon's StatusNotifier item; none when empty.
    StatusNotifierFactory statusNotifier;
    // Told the latest firmware version each time the maker's site has named
    // one (GUI thread); may be empty.
    std::function<void(const std::string& latest)> firmwareChecked;
};

// Builds the frame "Corvane" (930 x 560, icon, status bar reading
// "Initializing") and its whole content, tray icon included, with the
// settings in their disconnected state. The frame is not shown. Replaces a
// window built before, which must have been closed.
wxFrame* createAppFrame(const WindowContext& context);

// Builds the translated state-name tables. Called once after the catalogue
// is loaded; createAppFrame() builds them when nobody did.
void buildTextTables();

// The window's observer of the state machine (WrenSmDelegate).
WrenStateMachineDelegate& windowObserver();

// The state machine whose setters the user's actions call.
void attachStateMachine(WrenStateMachine* stateMachine);

// Waits for a running firmware upgrade worker. Called after the event loop
// has returned.
void shutdownWindow();

}  // namespace corvane::ui
