/*
 * Turns numbers into fixed-width digits and back, and cuts text or raw bytes out of a received
 * line. The number writers share one digit loop and the number readers another, while the text
 * readers cut with slice() and then walk the result one UTF-8 sequence at a time. No state is kept
 * between calls.
 */
#include "protocol/encoding.h"

#include <algorithm>
#include <stdexcept>

namespace corvane::encoding {
namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

// Fills the field from the right, lowest digit first: 500 in base 16 and width 4 gives 4, F, 1, 0,
// hence "01F4". `max` must be the largest value that fits `width` digits, or higher digits would
// be dropped silently.
Bytes writeDigits(int value, int base, int width, int max) {
    if (value < 0 || value > max) {
        throw std::out_of_range(std::to_string(width) + (base == 16 ? " hex" : " decimal") + " digits hold 0 to " +
                                std::to_string(max) + ", not " + std::to_string(value));
    }
    Bytes out(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = upperHex[value % base];
        value /= base;
    }
    return out;
}

// A letter gets its hex value before the base is checked: 'A' is 10, which base 16 accepts and
// base 10 turns into -1.
int digitValue(unsigned char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    return v < base ? v : -1;
}

std::string positions(std::size_t first, std::size_t last) {
    if (first == last) return "position " + std::to_string(first);
    return "positions " + std::to_string(first) + "-" + std::to_string(last);
}

// A field the line cuts short is read from the digits present: count 4 over a final "1F" gives 31.
// A caller that needs the full width must check the line's size itself. Nothing guards against
// overflow, so `count` must keep the value within int.
int readNumber(const Bytes& line, std::size_t pos, std::size_t count, std::string_view field, int base) {
    const char* kind = base == 16 ? "a hexadecimal number" : "a decimal number";
    if (pos >= line.size()) {
        throw ParseError(std::string(field) + ": no digits at " + positions(pos, pos + count - 1) +
                         ", the line ends before them");
    }
    const std::size_t end = std::min(line.size(), pos + count);
    int value = 0;
    for (std::size_t i = pos; i < end; ++i) {
        const int d = digitValue(static_cast<unsigned char>(line[i]), base);
        if (d < 0) throw ParseError(std::string(field) + ": not " + kind + " at " + positions(pos, end - 1));
        value = value * base + d;
    }
    return value;
}

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The view points into `line` and must not outlive it. A start past the end, or an `end` before
// `pos`, gives an empty view instead of an exception from substr.
std::string_view slice(const Bytes& line, std::size_t pos, std::size_t end) {
    if (pos >= line.size()) return {};
    end = std::min(end, line.size());
    return std::string_view(line).substr(pos, end > pos ? end - pos : 0);
}

}  // namespace

Bytes hex2(int value) { return writeDigits(value, 16, 2, 0xFF); }
Bytes hex4(int value) { return writeDigits(value, 16, 4, 0xFFFF); }
Bytes dec2(int value) { return writeDigits(value, 10, 2, 99); }

std::optional<Bytes> hex2(std::optional<int> value) {
    if (!value) return std::nullopt;
    // The dereferenced int selects the plain int overload, so this does not call itself.
    return hex2(*value);
}

int readHex(const Bytes& line, std::size_t pos, std::size_t count, std::string_view field) {
    return readNumber(line, pos, count, field, 16);
}

int readDec(const Bytes& line, std::size_t pos, std::size_t count, std::string_view field) {
    return readNumber(line, pos, count, field, 10);
}

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // The narrowed second-byte ranges exclude bad code points early: 0xED 0xA0 0x80 would be the
    // surrogate U+D800, and 0xA0 is above the 0x9F limit.
    if (inRange(c, 0xC2, 0xDF)) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (inRange(c, 0xE1, 0xEC) || inRange(c, 0xEE, 0xEF)) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (inRange(c, 0xF1, 0xF3)) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    // The size test comes first, so a sequence cut off by the end of the text returns 0 and is
    // never read past.
    if (text.size() < len || !inRange(b(1), lo, hi)) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (!inRange(b(i), 0x80, 0xBF)) return 0;
    }
    return len;
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = utf8SequenceLength(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string readUtf8Strict(const Bytes& line, std::size_t pos, std::size_t end, std::string_view field) {
    const std::string_view text = slice(line, pos, end);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text.substr(i));
        // The position counts from the start of the line, not of the field: with `pos` 3, a fault
        // at offset 2 is reported as 5.
        if (n == 0) throw ParseError(std::string(field) + ": invalid UTF-8 at position " + std::to_string(pos + i));
        i += n;
    }
    return std::string(text);
}

std::string readUtf8Lenient(const Bytes& line, std::size_t pos, std::size_t end) {
    const std::string_view text = slice(line, pos, end);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // For 0xE2 0x82 0x41, the first two bytes each yield 0 and are skipped, and "A" is kept.
        const std::size_t n = utf8SequenceLength(text.substr(i));
        if (n == 0) {
            // A byte that starts no well-formed sequence is dropped; the bytes
            // after it are looked at afresh.
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

Bytes readRaw(const Bytes& line, std::size_t pos, std::size_t end) { return Bytes(slice(line, pos, end)); }

}  // namespace corvane::encoding
