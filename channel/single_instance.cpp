/*
 * Gives claim outcomes a readable form for streams and checks start-up ids before they are used.
 */
#include "channel/single_instance.h"

#include <ostream>

namespace corvane {

std::ostream& operator<<(std::ostream& out, InstanceClaim::Outcome outcome) {
    switch (outcome) {
        case InstanceClaim::Outcome::First: return out << "First";
        case InstanceClaim::Outcome::HandedOver: return out << "HandedOver";
        case InstanceClaim::Outcome::NoAnswer: return out << "NoAnswer";
        case InstanceClaim::Outcome::Alone: return out << "Alone";
    }
    return out << "InstanceClaim::Outcome " << static_cast<int>(outcome);
}

std::string cleanStartupId(const std::string& text) {
    if (text.size() > 200) return {};
    for (const char c : text) {
        // The space (0x20) fails too, as does a negative char where char is signed. One bad
        // character empties the whole text; nothing is cut out.
        if (c < 0x21 || c > 0x7E) return {};
    }
    return text;
}

}  // namespace corvane
