#pragma once
// The control window: one set of widgets and state variables, created once
// by createAppFrame() and changed only on the GUI thread. The free functions
// of the window's groups reach it through window().
#include <memory>
#include <optional>
#include <string>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

#include "ui/app_frame.h"

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxFlexGridSizer;
class wxFrame;
class wxHyperlinkCtrl;
class wxListBox;
class wxPanel;
class wxRadioButton;
class wxSearchCtrl;
class wxSizer;
class wxStaticBitmap;
class wxStaticBox;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;
class wxWindow;

namespace corvane {
class WrenDfuThread;
class WrenStateMachine;
}

namespace corvane::ui {

class Tray;

struct Window {
    Window();
    ~Window();
    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;

    // Owner's facilities, as handed to createAppFrame().
    WindowContext ctx;
    WrenStateMachine* sm = nullptr;

    wxFrame* appFrame = nullptr;
    wxStatusBar* statusBar = nullptr;
    wxBitmapBundle on;
    wxBitmapBundle off;
    std::unique_ptr<Tray> tray;
    // Whether a tray host shows the icon (kept current by `tray`); without one
    // the window is minimised instead of hidden, so that it can always be
    // brought back.
    bool trayAvailable = false;

    wxPanel* appPanel = nullptr;
    wxFlexGridSizer* appSizer = nullptr;

    // Audio mode group
    wxStaticBox* audioModeSb = nullptr;
    wxPanel* audioModeUpperPanel = nullptr;
    wxPanel* audioModeLowerPanel = nullptr;
    wxRadioButton* audioModeHighQualityRadioButton = nullptr;
    wxRadioButton* audioModeGamingRadioButton = nullptr;
    wxRadioButton* audioModeBroadcastRadioButton = nullptr;
    wxStaticBox* dongleStateSb = nullptr;
    wxStaticText* dongleStateText = nullptr;
    wxStaticBox* leaStateSb = nullptr;
    wxStaticText* leaStateText = nullptr;
    wxStaticBox* codecInUseSb = nullptr;
    wxStaticText* codecInUseText = nullptr;
    wxCheckBox* preferLeaCheckBox = nullptr;
    wxBitmapButton* preferLeButton = nullptr;

    // Window group
    wxStaticBox* windowSb = nullptr;
    wxButton* minimizeButton = nullptr;
    wxButton* quitButton = nullptr;

    // LE broadcast and device groups
    wxPanel* broadcastAndPairedDevicePanel = nullptr;
    wxStaticBox* leBroadcastSb = nullptr;
    wxPanel* leBroadcastSwitchPanel = nullptr;
    wxPanel* leBroadcastEntryPanel = nullptr;
    wxCheckBox* publicBroadcastCheckBox = nullptr;
    wxBitmapButton* publicBroadcastButton = nullptr;
    wxCheckBox* broadcastHighQualityCheckBox = nullptr;
    wxBitmapButton* broadcastHighQualityButton = nullptr;
    wxCheckBox* broadcastEncryptCheckBox = nullptr;
    wxBitmapButton* broadcastEncryptButton = nullptr;
    wxStaticText* broadcastNameLabel = nullptr;
    wxSearchCtrl* broadcastNameEntry = nullptr;
    wxStaticText* broadcastKey = nullptr;
    wxSearchCtrl* broadcastKeyEntry = nullptr;
    wxStaticBox* pairedDevicesSb = nullptr;
    wxPanel* pairedDevicesSbButtonPanel = nullptr;
    wxButton* newPairingButton = nullptr;
    wxButton* clearAllButton = nullptr;
    wxListBox* pairedDeviceListbox = nullptr;

    // Settings group
    wxStaticBox* aboutSb = nullptr;
    wxPanel* settingsPanel = nullptr;
    wxFlexGridSizer* settingsSizer = nullptr;
    wxCheckBox* ledCheckBox = nullptr;
    wxBitmapButton* ledEnableButton = nullptr;
    wxCheckBox* aptxLosslessCheckBox = nullptr;
    wxBitmapButton* aptxLosslessEnableButton = nullptr;
    wxCheckBox* gattClientWithBroadcastCheckBox = nullptr;
    wxBitmapButton* gattClientWithBroadcastEnableButton = nullptr;
    wxPanel* versionPanel = nullptr;
    wxStaticBitmap* logoStaticBmp = nullptr;
    wxStaticText* copyRightInfo = nullptr;
    wxHyperlinkCtrl* thirdPartyLink = nullptr;
    wxHyperlinkCtrl* supportLink = nullptr;
    wxStaticText* versionInfo = nullptr;
    wxButton* dfuButton = nullptr;  // Windows only
    wxStaticText* dfuInfo = nullptr;
    wxHyperlinkCtrl* newFirmwareUrl = nullptr;
    wxTextCtrl* resetExplanationLabel = nullptr;

    // Switch states: no value until the first update, which counts as off.
    std::optional<bool> preferLeaEnable;
    std::optional<bool> publicBroadcastEnable;
    std::optional<bool> broadcastHighQualityEnable;
    std::optional<bool> broadcastEncryptEnable;
    std::optional<bool> ledEnable;
    std::optional<bool> aptxLosslessEnable;
    std::optional<bool> gattClientWithBroadcastEnable;

    // Dongle identity, written at every detection and kept after a loss.
    std::string firmwareVersion;
    std::string variant;
    bool a2dpSink = false;

    // Why the dongle's port, listed, cannot be opened: shown instead of the
    // request to plug the dongle in. Nothing once the port has opened or the
    // dongle is no longer listed.
    std::optional<OpenFailure> openFailure;

    // True while a firmware upgrade runs, and for good after a failed one.
    bool dfuUndergoing = false;
    std::unique_ptr<WrenDfuThread> dfuThread;
};

// The one window of the process. GUI thread only.
Window& window();

// The owner's facilities for code that runs off the GUI thread (the link
// thread's detection handler). Empty before the first createAppFrame().
std::shared_ptr<const WindowContext> windowContext();
void setWindowContext(std::shared_ptr<const WindowContext> context);

// Sets the status bar's only field.
void update_status_bar(const wxString& text);

// UTF-8 text to and from the widgets.
wxString fromUtf8(const std::string& text);
std::string toUtf8(const wxString& text);

// A bitmap file of the application directory, or an empty bitmap when the
// file is missing or unreadable.
wxBitmap loadAppBitmap(const std::string& fileName, wxBitmapType type);

// A picture of the application directory at every scale: "<stem>.png" as the
// scale-1 form and, when it lies beside it, "<stem>@2x.png" for screens scaled
// to 200 % (a larger form of another size is not used). Empty when the
// scale-1 form is missing or unreadable.
wxBitmapBundle loadAppImage(const std::string& stem);

// Every size held in the application's icon file, or an empty bundle.
wxIconBundle loadAppIcons();

// Lays out `panel` and everything above it up to the top panel again, so that
// a widget that grew or appeared gets its room.
void relayout(wxWindow* panel);

// Widens or heightens the frame when its content needs more room than the
// client area has (large system fonts); never shrinks it.
void fitFrameToContent();

}  // namespace corvane::ui
