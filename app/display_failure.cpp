/*
 * Builds the sentence from the two environment values and the libraries' output, which joined()
 * first condenses to one line.
 */
#include "app/display_failure.h"

#include <sstream>

namespace corvane {
namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// The lines that say something, joined by "; ".
std::string joined(const std::string& lines) {
    std::istringstream in(lines);
    std::string line, out;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        // Trailing full stops are trimmed with the blanks, since the sentence brings its own
        // punctuation: " No route.\r" becomes "No route".
        line = line.substr(first, line.find_last_not_of(" \t\r.") + 1 - first);
        out += (out.empty() ? "" : "; ") + line;
    }
    return out;
}

}  // namespace

std::string noDisplaySentence(const char* waylandDisplay, const char* display, const std::string& reasons) {
    const std::string said = joined(reasons);
    // The leading space lets this be appended directly to either sentence, and it stays empty when
    // the libraries gave no reason.
    const std::string because = said.empty() ? "" : " (" + said + ")";
    if (!set(waylandDisplay) && !set(display))
        return "Corvane cannot start: no display is set (neither WAYLAND_DISPLAY nor DISPLAY)" + because +
               "; start it in a desktop session.";
    std::string given;
    if (set(waylandDisplay)) given += std::string("WAYLAND_DISPLAY=") + waylandDisplay;
    // With both set, given reads "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0".
    if (set(display)) given += std::string(given.empty() ? "" : ", ") + "DISPLAY=" + display;
    return "Corvane cannot start: the display (" + given + ") could not be opened" +
           (said.empty() ? ": it is not there, or it does not let this user in." : because + ".");
}

}  // namespace corvane
