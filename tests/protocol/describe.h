#pragma once
// Renders a message as its type tag and fields, so that tables of cases can
// state the expected outcome as one line of text.
#include <string>

#include "protocol/wren_message.h"

namespace corvane::test {

// "AC codec=6 rssi=0 rate=0", "FN index=3 btAddress=- name=-", "~~", ...
// An absent field shows as "-"; bytes outside printable ASCII as \xNN. A
// header or isSend that does not match the type is appended in brackets.
std::string describe(const WrenMessage& message);

// What a line gives: describe() of the message, "none", or "ParseError".
std::string outcome(MessagePtr (*read)(const Bytes&), const Bytes& line);

// Printable form of bytes, \xNN for the others.
std::string printable(const Bytes& bytes);

}  // namespace corvane::test
