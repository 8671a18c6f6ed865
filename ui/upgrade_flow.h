#pragma once
// The firmware upgrade as the window offers it (Windows only): choosing the
// image for the dongle's variant, starting the worker, showing its reports.
#include <string>

class wxCommandEvent;

namespace corvane::ui {

// The image next to `chosenPath` for `variant`: the chosen path without the
// extension of its file name, without its last character unless that is a
// digit, then the variant and ".bin". "fw_2.1.5a.bin" with variant "b" gives
// "fw_2.1.5b.bin".
std::string firmwareImageFor(const std::string& chosenPath, const std::string& variant);

// Starts the upgrade with the image for the dongle's variant next to
// `chosenPath` (UTF-8, as the file dialog gives it), when that image exists
// and no upgrade is under way or has failed in this run. Returns whether a
// worker started.
bool startUpgrade(const std::string& chosenPath);

// Click on "Device Firmware Upgrade": asks for an image file, then startUpgrade().
void button_dfu(wxCommandEvent& event);

// One report of the worker: 0..100 progress, 101 done, above 101 failure.
void update_dfu_info(int state);

}  // namespace corvane::ui
