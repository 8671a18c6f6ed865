/*
 * Converts between text, numbers and raw bytes for the simulator, checks UTF-8 and makes bytes
 * printable. The functions keep no state, and the readers return nothing for bad input rather than
 * a partial result. They share one digit lookup that marks a bad character with -1.
 */
#include "tools/sim/sim_text.h"

#include <cctype>
#include <cstdio>

namespace corvane::sim {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string hex2(int value) {
    // Two digits and the final zero; the mask keeps larger or negative values within that, so -1
    // gives "FF".
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value) & 0xFFu);
    return text;
}

std::string hex4(int value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

std::optional<int> readHex2(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    int high = hexDigit(text[0]);
    int low = hexDigit(text[1]);
    if (high < 0 || low < 0) return std::nullopt;
    return high * 16 + low;
}

std::optional<long> readNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short for the prefix, stays decimal and fails at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : text) {
        int digit = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        // "0x1A4" goes 1, 26, 420.
        value = value * base + digit;
    }
    return value;
}

std::optional<std::string> readHexBytes(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') continue;
        if (hexDigit(c) < 0) return std::nullopt;
        digits.push_back(c);
    }
    // Blanks are gone by now, so "F F" is one byte, while "FFF" is refused.
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    }
    return bytes;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra;
        // The smallest code point that needs this length; anything below it is an overlong form.
        unsigned min;
        unsigned code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // The sequence is cut short: a lone C3 needs one more byte.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each byte adds six bits: E2 82 AC goes 2, 130, 8364 (U+20AC).
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms such as C0 80, surrogates and values past the Unicode range.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string escapeBytes(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubled, so that a real backslash cannot be mistaken for an escape.
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

}  // namespace corvane::sim
