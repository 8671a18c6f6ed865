/*
 * Maps a system name to a Platform by its lower-cased prefix, with the host's name fixed at
 * compile time.
 */
#include "base/platform.h"

#include <cctype>
#include <string>

namespace corvane {

Platform platformFromSystemName(std::string_view systemName) {
    std::string lower;
    for (char c : systemName) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Searching from position 0 tests the prefix only, so the "win" inside "darwin" cannot match.
    if (lower.rfind("darwin", 0) == 0) return Platform::MacOS;
    if (lower.rfind("win", 0) == 0) return Platform::Windows;
    return Platform::Other;
}

Platform hostPlatform() {
#if defined(_WIN32)
    return platformFromSystemName("win32");
#elif defined(__APPLE__)
    return platformFromSystemName("darwin");
#else
    return platformFromSystemName("linux");
#endif
}

}  // namespace corvane
