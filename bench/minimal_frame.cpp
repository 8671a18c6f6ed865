// The reference for the start-up figures: the smallest wxWidgets program with
// a frame worth the name (one frame "Minimal", a panel, a button, a status
// bar), built by the same build with the same flags as the application.
//
// With --with-radio-button it also shows one radio button: under GTK's default
// theme the first checked radio button loads the theme's SVG indicator, and
// with it librsvg, which the application's window cannot avoid either.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        const bool withRadio = argc > 1 && argv[1] == "--with-radio-button";
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxSize(400, 300));
        frame->CreateStatusBar(1);
        frame->SetStatusText("Ready");
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* button = new wxButton(panel, wxID_EXIT, "Quit");
        button->Bind(wxEVT_BUTTON, [frame](wxCommandEvent&) { frame->Close(); });
        sizer->Add(button, 0, wxALL, 8);
        if (withRadio) {
            sizer->Add(new wxRadioButton(panel, wxID_ANY, "On", wxDefaultPosition, wxDefaultSize, wxRB_GROUP));
        }
        panel->SetSizer(sizer);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
