// The reference for the start-up figures: the smallest wxWidgets program with
// a frame worth the name (one frame "Minimal", a panel, a button, a status
// bar), built by the same build with the same flags as the application.
//
// With --with-radio-button it also shows one radio button: under GTK's default
// theme the first checked radio button loads the theme's SVG indicator, and
// with it librsvg, which the application's window cannot avoid either.
//
// With --with-ticking-thread it also runs a thread that wakes once a second and
// does nothing else: the floor for a toolkit program with a once-a-second pass,
// the reference for the idle figures.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <chrono>
#include <thread>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        bool withRadio = false;
        for (int i = 1; i < argc; ++i) {
            if (argv[i] == "--with-radio-button") withRadio = true;
            if (argv[i] == "--with-ticking-thread") {
                std::thread([] {
                    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                }).detach();
            }
        }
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
