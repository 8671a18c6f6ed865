// The reference for the start-up figures: the smallest wxWidgets program with
// a frame worth the name (one frame "Minimal", a panel, a button, a status
// bar), built by the same build with the same flags as the application.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxSize(400, 300));
        frame->CreateStatusBar(1);
        frame->SetStatusText("Ready");
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* button = new wxButton(panel, wxID_EXIT, "Quit");
        button->Bind(wxEVT_BUTTON, [frame](wxCommandEvent&) { frame->Close(); });
        sizer->Add(button, 0, wxALL, 8);
        panel->SetSizer(sizer);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
