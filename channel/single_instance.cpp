#include "channel/single_instance.h"

namespace corvane {

std::string cleanStartupId(const std::string& text) {
    if (text.size() > 200) return {};
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E) return {};
    }
    return text;
}

}  // namespace corvane
