#pragma once
// The dongle's side of the line protocol: the lines it sends for its state and
// what it does with each command. Written from the protocol tables on their
// own, without the application's message classes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/dongle_state.h"

namespace corvane::sim {

// The line(s) that report the current value of `header`: the answer to its
// query, which the dongle also sends unasked as an indication. Nothing for a
// header without a value (OK, ER, IQ, CP, TC, CT, DC, FD, unknown ones).
// FN gives one entry per device in list order and then the end-of-list line;
// PL gives one entry per device.
std::optional<std::vector<std::string>> stateLines(const DongleState& state, std::string_view header);

// Applies one received command, the bytes before CR LF, to `state` and returns
// the reply lines (without CR LF). `factory` is the state FD restores; the
// version text survives FD.
std::vector<std::string> answerCommand(DongleState& state, const DongleState& factory, std::string_view line);

// The two-letter header of a command line "BC:XX...", or empty when the line
// does not have that shape.
std::string commandHeader(std::string_view line);

// "ER=" and the code as two decimal digits.
std::string errorLine(int code);

}  // namespace corvane::sim
