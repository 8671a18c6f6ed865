#pragma once
// What Corvane says when the toolkit can open no display.
#include <string>

namespace corvane {

// One sentence for standard error: Corvane cannot start, the display it was
// given (the environment's WAYLAND_DISPLAY and DISPLAY; null or empty when not
// set), and `reasons`, what the display's libraries wrote to standard error
// meanwhile (lines; empty when nothing).
std::string noDisplaySentence(const char* waylandDisplay, const char* display, const std::string& reasons);

}  // namespace corvane
