#pragma once
// Payload field encodings shared by the message types.
//
// Numbers are written as fixed-width uppercase digits. Writing a value that
// does not fit its digits raises std::out_of_range, so no frame is ever built
// with a wrong number of digits.
//
// Reading takes the bytes at fixed positions of a received line (the line
// without its CR LF). Every byte of a numeric field must be a digit of its
// base: a blank, a sign, any other character, or no byte at all raises
// ParseError. Hexadecimal digits are accepted in either case. A ParseError
// names the field and the positions, never the bytes themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wren_message.h"

namespace corvane::encoding {

Bytes hex2(int value);  // 0..255   -> "00".."FF"
Bytes hex4(int value);  // 0..65535 -> "0000".."FFFF"
Bytes dec2(int value);  // 0..99    -> "00".."99"

// Two hex digits for a value, nothing without one.
std::optional<Bytes> hex2(std::optional<int> value);

// Reads `count` digits at `pos`, as far as the line reaches.
int readHex(const Bytes& line, std::size_t pos, std::size_t count, std::string_view field);
int readDec(const Bytes& line, std::size_t pos, std::size_t count, std::string_view field);

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// it does not start with one (overlong forms, surrogates and code points above
// U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::string_view text);
bool isValidUtf8(std::string_view text);

// Text fields: bytes `pos` up to `end` (clipped to the line). The strict form
// raises ParseError at the first invalid sequence; the lenient form drops the
// invalid bytes and never fails.
std::string readUtf8Strict(const Bytes& line, std::size_t pos, std::size_t end, std::string_view field);
std::string readUtf8Lenient(const Bytes& line, std::size_t pos, std::size_t end);

// Raw fields: the bytes as received, clipped to the line.
Bytes readRaw(const Bytes& line, std::size_t pos, std::size_t end);

// Marks "to the end of the line" for `end`.
inline constexpr std::size_t toEnd = static_cast<std::size_t>(-1);

}  // namespace corvane::encoding
