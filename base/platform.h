#pragma once
#include <string_view>

namespace corvane {

enum class Platform { MacOS, Windows, Other };

// The platform test: macOS when the lower-cased system name begins with
// "darwin", Windows when it begins with "win", otherwise another system.
Platform platformFromSystemName(std::string_view systemName);

// The platform this program was built for.
Platform hostPlatform();

}  // namespace corvane
