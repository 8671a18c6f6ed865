/*
 * Shows one tray icon, on the StatusNotifier host if there is one and otherwise through the
 * toolkit, and moves between them as the host comes and goes. Menu choices from the host arrive in
 * Tray::command, which shows the window itself and passes other ids to the toolkit icon's
 * handlers. Each change of tray also updates the window's `trayAvailable`.
 */
#include "ui/tray.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/intl.h>

#include "ui/present_window.h"
#include "ui/tray_icon.h"
#include "ui/window.h"
#include "ui/window_group.h"

namespace corvane::ui {

// The ids are those of the toolkit icon's menu, which lets Tray::command forward them unchanged.
std::vector<TrayMenuEntry> trayMenu() {
    return {{CorvaneTaskBarIcon::ID_SHOW, toUtf8(_("Show Window"))},
            {CorvaneTaskBarIcon::ID_HIDE, toUtf8(_("Minimize to System Tray"))},
            {CorvaneTaskBarIcon::ID_QUIT, toUtf8(_("Quit"))}};
}

std::vector<TrayPixmap> trayPixmaps(const wxIconBundle& icons) {
    std::vector<TrayPixmap> pixmaps;
    if (icons.IsEmpty()) return pixmaps;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        // The smallest icon at least as large, or the largest there is.
        wxIcon icon;
        for (size_t i = 0; i < icons.GetIconCount(); ++i) {
            const wxIcon candidate = icons.GetIconByIndex(i);
            const int side = candidate.GetWidth();
            const int best = icon.IsOk() ? icon.GetWidth() : 0;
            // With icons of 16, 32 and 48 pixels and a wanted size of 22, 16 is taken first, 32
            // replaces it for being large enough, and 48 loses to the closer 32. For 128 none is
            // large enough, so the largest, 48, wins. The order in the bundle does not matter.
            if (!icon.IsOk() || (side >= size && (best < size || side < best)) || (best < size && side > best))
                icon = candidate;
        }
        if (!icon.IsOk()) continue;
        wxBitmap bitmap;
        bitmap.CopyFromIcon(icon);
        wxImage image = bitmap.ConvertToImage();
        if (!image.IsOk()) continue;
        if (image.GetWidth() != size || image.GetHeight() != size) image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        // Turns a mask into alpha if the image has one, and otherwise makes every pixel opaque.
        if (!image.HasAlpha()) image.InitAlpha();
        TrayPixmap p;
        p.width = size;
        p.height = size;
        p.argb.reserve(static_cast<std::size_t>(size) * size * 4);
        const unsigned char* rgb = image.GetData();
        const unsigned char* alpha = image.GetAlpha();
        // wxImage keeps colour and alpha in separate arrays; this interleaves them as A, R, G, B.
        // Pixel 1 takes alpha[1] and rgb[3] to rgb[5].
        for (int i = 0; i < size * size; ++i) {
            p.argb.push_back(alpha != nullptr ? alpha[i] : 255);
            p.argb.push_back(rgb[3 * i]);
            p.argb.push_back(rgb[3 * i + 1]);
            p.argb.push_back(rgb[3 * i + 2]);
        }
        pixmaps.push_back(std::move(p));
    }
    return pixmaps;
}

// The toolkit icon object is made even when a host shows the item, since command() sends menu
// events through it and hostChanged() may need it later.
Tray::Tray(wxFrame* frame, const wxIconBundle& icons, const StatusNotifierFactory& statusNotifier)
    : frame_(frame), toolkitIcon_(new CorvaneTaskBarIcon(frame, icons)) {
    if (statusNotifier) {
        StatusNotifierContent content;
        content.pixmaps = trayPixmaps(icons);
        content.tooltip = "Corvane";
        content.menu = trayMenu();
        content.rightToLeft = wxTheApp != nullptr && wxTheApp->GetLayoutDirection() == wxLayout_RightToLeft;
        StatusNotifierEvents events;
        // Both callbacks hold `this`, so the item must not outlive the Tray; the destructor drops
        // it first.
        events.chosen = [this](int id, const std::string& token) { command(id, token); };
        events.hostChanged = [this](bool shown) { hostChanged(shown); };
        statusNotifier_ = statusNotifier(std::move(content), std::move(events));
    }
    const bool shown = statusNotifier_ != nullptr && statusNotifier_->shown();
    if (!shown && toolkitTrayPossible()) toolkitIcon_->showIcon();
    // IsAvailable is asked only where a toolkit tray is possible, so not in a Wayland session.
    window().trayAvailable = shown || (toolkitTrayPossible() && wxTaskBarIcon::IsAvailable());
}

Tray::~Tray() {
    // Goes first, while the toolkit icon that its callbacks use still exists.
    statusNotifier_.reset();
    toolkitIcon_->RemoveIcon();
    toolkitIcon_->Destroy();
}

void Tray::command(int id, const std::string& activationToken) {
    if (id == CorvaneTaskBarIcon::ID_SHOW) {
        // The host's token lets a desktop that guards the focus bring the window forward.
        present_window({}, activationToken);
        return;
    }
    // Handled before ProcessEvent returns, by the same handlers as a choice in the toolkit icon's
    // own menu.
    wxCommandEvent event(wxEVT_MENU, id);
    toolkitIcon_->ProcessEvent(event);
    // From the bus, not from a toolkit event: the toolkit's idle time, which
    // deletes a closed window, must be asked for.
    wxWakeUpIdle();
}

void Tray::hostChanged(bool statusNotifierShown) {
    if (statusNotifierShown) {
        // One icon only: a desktop with both trays would otherwise show two.
        toolkitIcon_->RemoveIcon();
        window().trayAvailable = true;
        return;
    }
    // On X11 the toolkit icon takes over if a tray is available; in a Wayland session none is left
    // and `trayAvailable` becomes false. A hidden window is shown in either case.
    const bool toolkitTray = toolkitTrayPossible();
    if (toolkitTray) toolkitIcon_->showIcon();
    window().trayAvailable = toolkitTray && wxTaskBarIcon::IsAvailable();
    // The way back to a hidden window has gone with the host.
    if (!frame_->IsShown()) show_window(frame_);
}

}  // namespace corvane::ui
