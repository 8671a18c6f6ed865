// GTK's tray icon (GtkStatusIcon) on an X11 tray: a toplevel GtkTrayIcon, an
// XEmbed client whose one child, a GtkImage, shows the icon.
#include "ui/tray_icon_size.h"

#include <gtk/gtk.h>
#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <cstring>

namespace corvane::ui {
namespace {

constexpr const char* kFitted = "corvane-fitted-icon";

// The icon at `side` pixels square, from the smallest size at least as large
// (or the largest there is).
GdkPixbuf* iconAt(const wxIconBundle& icons, int side) {
    wxIcon best;
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        const wxIcon icon = icons.GetIconByIndex(i);
        const int have = best.IsOk() ? best.GetWidth() : 0;
        if (!best.IsOk() || (icon.GetWidth() >= side && (have < side || icon.GetWidth() < have)) ||
            (have < side && icon.GetWidth() > have))
            best = icon;
    }
    if (!best.IsOk()) return nullptr;
    wxBitmap bitmap;
    bitmap.CopyFromIcon(best);
    wxImage image = bitmap.ConvertToImage();
    if (!image.HasAlpha()) image.InitAlpha();
    image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            guchar* p = out + y * stride + x * 4;
            p[0] = image.GetRed(x, y);
            p[1] = image.GetGreen(x, y);
            p[2] = image.GetBlue(x, y);
            p[3] = image.GetAlpha(x, y);
        }
    return pixbuf;
}

struct Fitting {
    wxIconBundle icons;
    int side = 0;  // the size drawn last
};

// After GtkStatusIcon's own handler: the slot is the tray's height on a
// horizontal panel (its width on a vertical one), the icon a square of it.
void allocated(GtkWidget* image, GdkRectangle* allocation, gpointer data) {
    auto* fitting = static_cast<Fitting*>(data);
    GtkWidget* tray = gtk_widget_get_toplevel(image);
    int slot = allocation->height;
    int trayWidth = 0, trayHeight = 0;
    gtk_window_get_size(GTK_WINDOW(tray), &trayWidth, &trayHeight);
    if (trayWidth > trayHeight) slot = allocation->width;  // a vertical panel
    if (slot <= 0 || slot == fitting->side) return;
    GdkPixbuf* pixbuf = iconAt(fitting->icons, slot);
    if (pixbuf == nullptr) return;
    fitting->side = slot;
    gtk_widget_set_size_request(image, slot, slot);
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

void fitToolkitTrayIcon(const wxIconBundle& icons) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        GtkWidget* window = GTK_WIDGET(l->data);
        if (std::strcmp(G_OBJECT_TYPE_NAME(window), "GtkTrayIcon") != 0) continue;
        GtkWidget* image = gtk_bin_get_child(GTK_BIN(window));
        if (image == nullptr || !GTK_IS_IMAGE(image) || g_object_get_data(G_OBJECT(image), kFitted) != nullptr)
            continue;
        auto* fitting = new Fitting{icons};
        g_object_set_data_full(G_OBJECT(image), kFitted, fitting, [](gpointer p) { delete static_cast<Fitting*>(p); });
        g_signal_connect_after(image, "size-allocate", G_CALLBACK(allocated), fitting);
    }
    g_list_free(toplevels);
}

}  // namespace corvane::ui
