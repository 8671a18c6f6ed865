/*
 * Holds the process's one Window and the helpers its groups share: text conversion, pictures from
 * the application directory, and layout. GUI code works on window() directly, while other threads
 * take a reference-counted context from a slot guarded by a mutex. The picture loaders build their
 * paths from window().ctx.appPath, so ctx must be filled in before they are called. After a widget
 * changes size, relayout() first lets fitFrameToContent() enlarge the frame and then lays out the
 * panels.
 */
#include "ui/window.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/imagbmp.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include "base/path_text.h"
#include "firmware/wren_dfu_thread.h"
#include "ui/tray.h"

namespace corvane::ui {
namespace {

std::mutex& contextMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const WindowContext>& contextSlot() {
    static std::shared_ptr<const WindowContext> slot;
    return slot;
}

}  // namespace

// Defined here because the header only forward-declares Tray and WrenDfuThread, and the unique_ptr
// members need the complete types to destroy them.
Window::Window() = default;
Window::~Window() = default;
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;

Window& window() {
    // Never destroyed: its bitmaps must not outlive the toolkit.
    static auto* w = new Window;
    return *w;
}

std::shared_ptr<const WindowContext> windowContext() {
    std::lock_guard<std::mutex> guard(contextMutex());
    // The pointer is copied under the lock, so a caller keeps its context alive even if
    // setWindowContext() replaces it meanwhile.
    return contextSlot();
}

void setWindowContext(std::shared_ptr<const WindowContext> context) {
    std::lock_guard<std::mutex> guard(contextMutex());
    contextSlot() = std::move(context);
}

void update_status_bar(const wxString& text) {
    if (window().statusBar != nullptr) window().statusBar->SetStatusText(text);
}

wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

namespace {

// The path of a file of the application directory, when it exists.
std::optional<wxString> appFile(const std::string& fileName) {
    // Without a handler for its format an image file cannot be decoded. Looking for one first
    // keeps repeated calls from registering it twice.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
    const wxString path = fromUtf8(pathToUtf8(window().ctx.appPath / fileName));
    if (!wxFileName::FileExists(path)) return std::nullopt;
    return path;
}

}  // namespace

wxBitmap loadAppBitmap(const std::string& fileName, wxBitmapType type) {
    const std::optional<wxString> path = appFile(fileName);
    if (!path) return wxNullBitmap;
    wxLogNull quiet;  // an unreadable image is the same as a missing one
    wxBitmap bitmap(*path, type);
    return bitmap.IsOk() ? bitmap : wxNullBitmap;
}

wxBitmapBundle loadAppImage(const std::string& stem) {
    const wxBitmap base = loadAppBitmap(stem + ".png", wxBITMAP_TYPE_PNG);
    if (!base.IsOk()) return wxBitmapBundle();
    const wxBitmap twice = loadAppBitmap(stem + "@2x.png", wxBITMAP_TYPE_PNG);
    // The larger picture must be exactly double: beside a 24x24 base, 48x48 is used and 48x47 is
    // ignored.
    if (!twice.IsOk() || twice.GetSize() != base.GetSize() * 2) return wxBitmapBundle::FromBitmap(base);
    return wxBitmapBundle::FromBitmaps(base, twice);
}

wxIconBundle loadAppIcons() {
    const std::optional<wxString> path = appFile("CorvaneApp.ico");
    if (!path) return wxIconBundle();
    wxLogNull quiet;
    return wxIconBundle(*path, wxBITMAP_TYPE_ICO);
}

void relayout(wxWindow* panel) {
    std::vector<wxWindow*> chain;
    for (wxWindow* p = panel; p != nullptr; p = p->GetParent()) {
        chain.push_back(p);
        if (p == window().appPanel) break;
    }
    fitFrameToContent();
    // Outermost first, since a panel can only place its children within the size its parent has
    // just given it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Layout();
    window().appPanel->FitInside();
}

void fitFrameToContent() {
    Window& w = window();
    if (w.appFrame == nullptr || w.appPanel == nullptr) return;
    const wxSize need = w.appPanel->GetSizer()->CalcMin();
    const wxSize have = w.appPanel->GetClientSize();
    // Each direction is clamped on its own: a need of 500x400 against 480x420 gives 20x0, so the
    // frame widens and keeps its height.
    const wxSize missing(std::max(0, need.x - have.x), std::max(0, need.y - have.y));
    if (missing.x != 0 || missing.y != 0) {
        w.appFrame->SetClientSize(w.appFrame->GetClientSize() + missing);
        w.appFrame->Layout();
    }
    // Where the frame cannot grow (a tiled window), the rest scrolls.
    w.appPanel->FitInside();
}

}  // namespace corvane::ui
