#pragma once
// Small text helpers of the simulator: hex digits, numbers, byte escapes.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim {

// `value` as exactly two (four) uppercase hex digits; higher bits are dropped.
std::string hex2(int value);
std::string hex4(int value);

// Reads exactly two hex digits (either case); nothing for anything else.
std::optional<int> readHex2(std::string_view text);

// A decimal number, or a hex one with a "0x" prefix; nothing for anything else.
std::optional<long> readNumber(std::string_view text);

// Hex byte pairs, with or without blanks between them ("FF FF 0D 0A", "FFFF0D0A").
std::optional<std::string> readHexBytes(std::string_view text);

bool isValidUtf8(std::string_view bytes);

// Printable ASCII as it is, a backslash doubled, every other byte as \xHH.
std::string escapeBytes(std::string_view bytes);

}  // namespace corvane::sim
