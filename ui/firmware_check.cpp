#include "ui/firmware_check.h"

#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/window.h"

namespace corvane::ui {
namespace {

void setLinkText(wxHyperlinkCtrl* link, const wxString& text) {
    link->SetLabel(text);
    link->InvalidateBestSize();  // the control keeps the size of its first text otherwise
}

}  // namespace

void firmware_check_step(const DongleIdentity& identity, const std::string& latest) {
    Window& w = window();
    w.firmwareVersion = identity.firmwareVersion;
    w.variant = identity.variant;
    w.a2dpSink = identity.a2dpSink;
    if (!latest.empty() && w.ctx.firmwareChecked) w.ctx.firmwareChecked(latest);
    if (w.dfuUndergoing) return;

    const wxString fw = fromUtf8(w.firmwareVersion);
    wxSizer* sizer = w.versionPanel->GetSizer();
    switch (firmwareOutcome(w.firmwareVersion, latest)) {
        case FirmwareOutcome::Unable:
            // Visibility stays as it is: the link shows only if a newer version was found before.
            setLinkText(w.newFirmwareUrl, _("Current firmware: ") + fw + _(", check the latest."));
            w.newFirmwareUrl->SetURL(fromUtf8(supportPageUrl(w.ctx.siteUrl)));
            // A shown link needs room for its new text.
            if (w.newFirmwareUrl->IsShown()) relayout(w.versionPanel);
            break;
        case FirmwareOutcome::Newer:
            sizer->Show(w.dfuInfo, false);
            setLinkText(w.newFirmwareUrl, _("New Firmware is available") + " " + fw + " -> " + fromUtf8(latest));
            w.newFirmwareUrl->SetURL(fromUtf8(firmwareArchiveUrl(w.ctx.siteUrl, latest)));
            sizer->Show(w.newFirmwareUrl, true);
            relayout(w.versionPanel);
            break;
        case FirmwareOutcome::Current:
            w.dfuInfo->SetLabel(_("Firmware") + " " + fw);
            sizer->Show(w.dfuInfo, true);
            relayout(w.versionPanel);
            break;
    }
}

}  // namespace corvane::ui
