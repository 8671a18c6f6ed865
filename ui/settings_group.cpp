#include "ui/settings_group.h"

#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#include <wx/fontutil.h>
#endif

#include "firmware/dongle_identity.h"
#include "ui/accessible.h"
#include "ui/switches.h"
#include "ui/upgrade_flow.h"
#include "ui/window.h"

namespace corvane::ui {
namespace {

void buildSettingsPanel(wxWindow* parent) {
    Window& w = window();
    w.settingsPanel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "settingsPanel");
    w.settingsSizer = new wxFlexGridSizer(3, 2, 0, 5);
    w.settingsSizer->AddGrowableCol(0, 1);
    w.settingsSizer->AddGrowableCol(1, 0);
    createSwitch(SwitchKind::Led, w.settingsPanel, _("LED"));
    createSwitch(SwitchKind::AptxLossless, w.settingsPanel, fromUtf8("aptX™ Lossless"));
    createSwitch(SwitchKind::GattClient, w.settingsPanel, wxString("GATT ") + _("Client"));
    for (auto [checkBox, button] :
         {std::pair<wxWindow*, wxWindow*>{w.ledCheckBox, w.ledEnableButton},
          {w.aptxLosslessCheckBox, w.aptxLosslessEnableButton},
          {w.gattClientWithBroadcastCheckBox, w.gattClientWithBroadcastEnableButton}}) {
        w.settingsSizer->Add(checkBox, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
        w.settingsSizer->Add(button, 0, wxALIGN_RIGHT);
    }
    // Which of the two feature rows shows depends on the audio mode.
    for (wxWindow* hidden : {static_cast<wxWindow*>(w.aptxLosslessCheckBox), static_cast<wxWindow*>(w.aptxLosslessEnableButton),
                             static_cast<wxWindow*>(w.gattClientWithBroadcastCheckBox),
                             static_cast<wxWindow*>(w.gattClientWithBroadcastEnableButton)}) {
        w.settingsSizer->Show(hidden, false);
    }
    w.settingsPanel->SetSizer(w.settingsSizer);
}

wxHyperlinkCtrl* link(wxWindow* parent, const wxString& label, const wxString& url, const char* name) {
    return new wxHyperlinkCtrl(parent, wxID_ANY, label, url, wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE,
                               name);
}

void buildVersionPanel(wxWindow* parent) {
    Window& w = window();
    w.versionPanel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "versionPanel");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    w.logoStaticBmp = new wxStaticBitmap(w.versionPanel, wxID_ANY, loadAppImage("CorvaneHeader"),
                                         wxDefaultPosition, wxDefaultSize, 0, "logoStaticBmp");
    w.logoStaticBmp->SetToolTip(_("Brisco"));
    w.copyRightInfo = new wxStaticText(w.versionPanel, wxID_ANY, fromUtf8("© 2024 Brisco"),
                                       wxDefaultPosition, wxDefaultSize, 0, "copyRightInfo");
    w.thirdPartyLink = link(w.versionPanel, _("Third-Party Software Licenses"), licencesPageUrl(w.ctx.siteUrl),
                            "thirdPartyLink");
    w.supportLink = link(w.versionPanel, _("Support Link"), supportPageUrl(w.ctx.siteUrl), "supportLink");
    w.versionInfo = new wxStaticText(w.versionPanel, wxID_ANY, _("Version") + " 1.1.1", wxDefaultPosition,
                                     wxDefaultSize, 0, "versionInfo");
    sizer->Add(w.logoStaticBmp, 0, wxALIGN_CENTER_HORIZONTAL);
    sizer->Add(w.copyRightInfo, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    sizer->Add(w.thirdPartyLink, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    sizer->Add(w.supportLink, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    sizer->Add(w.versionInfo, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    if (w.ctx.platform == Platform::Windows) {
        w.dfuButton = new wxButton(w.versionPanel, wxID_ANY, _("Device Firmware Upgrade"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "dfuButton");
        w.dfuButton->Bind(wxEVT_BUTTON, button_dfu);
        sizer->Add(w.dfuButton, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    }
    w.dfuInfo = new wxStaticText(w.versionPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "dfuInfo");
    // A hyperlink needs a label or an address; the address comes with the first check.
    w.newFirmwareUrl = link(w.versionPanel, _("New Firmware is available"), wxEmptyString, "newFirmwareUrl");
    sizer->Add(w.dfuInfo, 0, wxALIGN_CENTER_HORIZONTAL);
    sizer->Add(w.newFirmwareUrl, 0, wxALIGN_CENTER_HORIZONTAL);
    sizer->Show(w.newFirmwareUrl, false);
    w.versionPanel->SetSizer(sizer);
}

// The height the explanation needs to show all its lines at `width`: the
// text control wraps at word boundaries but reports no height for a width.
int explanationHeight(wxTextCtrl* text, int width) {
    const int room = std::max(1, width - 8);  // the text view's own margins
#ifdef __WXGTK__
    // Measured as the text view lays it out: Pango wraps between words and,
    // in scripts written without spaces (Chinese, Japanese), between
    // characters, and gives lines in a fallback font their own height.
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(text->GetHandle()), text->GetValue().utf8_str());
    pango_layout_set_font_description(layout, text->GetFont().GetNativeFontInfo()->description);
    pango_layout_set_width(layout, room * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
    return height + 6;
#else
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    const int space = dc.GetTextExtent(" ").x;
    int lines = 1;
    int used = 0;
    wxStringTokenizer words(text->GetValue(), " ");
    while (words.HasMoreTokens()) {
        const int word = dc.GetTextExtent(words.GetNextToken()).x;
        if (used == 0) {
            used = word;
        } else if (used + space + word <= room) {
            used += space + word;
        } else {
            ++lines;
            used = word;
        }
    }
    return lines * dc.GetCharHeight() + 6;
#endif
}

void fitExplanation(wxSizeEvent& event) {
    event.Skip();
    wxTextCtrl* text = window().resetExplanationLabel;
    const int height = explanationHeight(text, event.GetSize().x);
    if (height == text->GetMinSize().y) return;
    text->SetMinSize(wxSize(-1, height));
    // Not from inside the layout that sent this event.
    text->CallAfter([] { relayout(window().appPanel); });
}

}  // namespace

wxSizer* buildSettingsGroup() {
    Window& w = window();
    w.aboutSb = new wxStaticBox(w.appPanel, wxID_ANY, _("Settings"), wxDefaultPosition, wxDefaultSize, 0, "aboutSb");
    auto* sizer = new wxStaticBoxSizer(w.aboutSb, wxVERTICAL);
    buildSettingsPanel(w.aboutSb);
    buildVersionPanel(w.aboutSb);
    w.resetExplanationLabel = new wxTextCtrl(
        w.aboutSb, wxID_ANY,
        _("Disconnect and reconnect the dongle to activate configuration changes, after which it will function "
          "independently without the app."),
        wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE | wxTE_NO_VSCROLL | wxTE_CENTRE,
        wxDefaultValidator, "resetExplanationLabel");
    w.resetExplanationLabel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    // A Tab stop: named by its whole text, so that a screen reader reads all
    // of it, not just the line the caret is on.
    setAccessibleName(w.resetExplanationLabel, w.resetExplanationLabel->GetValue());
    w.resetExplanationLabel->Bind(wxEVT_SIZE, fitExplanation);
    sizer->Add(w.settingsPanel, 1, wxEXPAND);
    // Centred, so that the logo and links line up with the rest of the group
    // when the column is wider than the panel, and kept off the box's frame
    // line when a link is the widest thing in the column.
    sizer->Add(w.versionPanel, 3, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 4);
    // Exactly as tall as its wrapped lines (fitExplanation): a share of the
    // group's height would cut the sentence off in a short window.
    sizer->Add(w.resetExplanationLabel, 0, wxEXPAND | wxTOP | wxBOTTOM, 20);
    return sizer;
}

}  // namespace corvane::ui
