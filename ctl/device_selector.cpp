/*
 * Turns the text a user gives for a device into a position in the dongle's list, or into a
 * sentence saying why none was chosen. The text is tried as a position, then as an address, then
 * as a name, and an address that is not in the list still gets its chance as a name. Nothing is
 * kept between calls, so a position is good only for the list it was picked from.
 */
#include "ctl/device_selector.h"

#include <algorithm>
#include <cctype>

namespace corvane::ctl {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool allDigits(const std::string& text) {
    // Three digits at most, so std::stoi() cannot overflow; a longer run of digits is tried as an
    // address or a name.
    return !text.empty() && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The address without colons in lower case, or empty when `text` is not one.
std::string addressKey(const std::string& text) {
    std::string key;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key.size() == 12 ? key : std::string();
}

std::string namesOf(const std::vector<RecentDevice>& devices, const std::vector<int>& picks) {
    std::string text;
    for (int i : picks) text += (text.empty() ? "" : ", ") + devices[static_cast<std::size_t>(i)].name;
    return text;
}

}  // namespace

std::variant<int, std::string> selectDevice(const std::string& selector, const std::vector<RecentDevice>& devices) {
    if (devices.empty()) return std::string("the dongle's device list is empty");
    // A short number is final: with 3 devices, "7" is an error even if a name contains a 7.
    if (allDigits(selector)) {
        const int index = std::stoi(selector);
        if (index < static_cast<int>(devices.size())) return index;
        return "there is no device at position " + selector + "; the list has positions 0 to " +
               std::to_string(devices.size() - 1) + " (see corvanectl devices)";
    }
    if (const std::string key = addressKey(selector); !key.empty()) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (addressKey(devices[i].address) == key) return static_cast<int>(i);
        }
    }
    const std::string wanted = lower(selector);
    std::vector<int> whole, part;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string name = lower(devices[i].name);
        if (name == wanted) whole.push_back(static_cast<int>(i));
        // find("") succeeds in every name, so an empty selector is kept from matching them all.
        if (!wanted.empty() && name.find(wanted) != std::string::npos) part.push_back(static_cast<int>(i));
    }
    // Whole names go first: with "Buds" and "Buds Pro", "buds" picks the first although it is part
    // of both.
    for (const auto* picks : {&whole, &part}) {
        if (picks->size() == 1) return picks->front();
        if (picks->size() > 1) {
            return "'" + selector + "' matches " + std::to_string(picks->size()) + " devices (" +
                   namesOf(devices, *picks) + "); give its position or address instead";
        }
    }
    return "no device in the dongle's list matches '" + selector + "' (see corvanectl devices)";
}

}  // namespace corvane::ctl
