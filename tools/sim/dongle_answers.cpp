/*
 * Answers one command line at a time as a simulated dongle, returning the reply lines and changing
 * the DongleState passed in. answerCommand takes the header from the line, then routes by shape: a
 * bare header is tried as a query in stateLines, then as an action in answerPlainCommand, and one
 * followed by '=' goes to answerSetting. Nothing is remembered here between calls, so replies
 * follow from the state, the factory copy and the line. A refusal is a single ER line and leaves
 * the state as it was.
 */
#include "tools/sim/dongle_answers.h"

#include <cstdio>

#include "tools/sim/sim_text.h"

namespace corvane::sim {
namespace {

constexpr int kNotAllowed = 1;  // ER=01: not allowed in the current state
constexpr int kMalformed = 2;   // ER=02: malformed command
// Both limits count UTF-8 bytes, not characters: a name of two-byte letters holds 15 of them.
constexpr std::size_t kMaxNameBytes = 30;
constexpr std::size_t kMaxKeyBytes = 16;

using Lines = std::vector<std::string>;

Lines ok() { return {"OK"}; }
Lines refused(int code) { return {errorLine(code)}; }

std::string deviceEntry(const char* header, std::size_t index, const SimDevice& device) {
    std::string line = std::string(header) + "=" + hex2(static_cast<int>(index)) + "," + device.address;
    if (!device.name.empty()) line += "," + device.name;
    return line;
}

bool isStreamingOrConnected(int sourceState) { return sourceState >= 4; }

// A one-byte setting: two hex digits no greater than `max`.
std::optional<int> readSetting(std::string_view payload, int max) {
    auto value = readHex2(payload);
    if (!value || *value > max) return std::nullopt;
    return value;
}

// Empty text fails too, so BN and BE can replace a stored name or key but not clear it.
bool isTextOfLength(std::string_view payload, std::size_t maxBytes) {
    return !payload.empty() && payload.size() <= maxBytes && isValidUtf8(payload);
}

// Commands without a payload that are not queries.
Lines answerPlainCommand(DongleState& state, const DongleState& factory, const std::string& header) {
    if (header == "IQ") {
        if (state.isSink()) return refused(kNotAllowed);  // the sink variant pairs through MD
        state.sourceState = 2;
        return ok();
    }
    // Without a payload CP empties the whole list; with an index, in answerSetting, it removes one
    // entry. Neither touches sourceState.
    if (header == "CP") {
        state.devices.clear();
        return ok();
    }
    if (header == "CT") {
        if (state.devices.empty()) return refused(kNotAllowed);
        state.sourceState = 4;
        return ok();
    }
    if (header == "DC") {
        state.sourceState = 1;
        return ok();
    }
    if (header == "FD") {
        // The assignment below overwrites every field, so the version is saved first and outlives
        // the reset.
        std::string version = state.version;
        state = factory;
        state.version = version;
        return ok();
    }
    return refused(kMalformed);
}

Lines answerSetting(DongleState& state, const std::string& header, std::string_view payload) {
    // Writes the field only after the payload passes, so a refusal changes nothing: "BC:AM=03"
    // exceeds 2 and gives ER=02.
    auto setByte = [&](int& field, int max) {
        auto value = readSetting(payload, max);
        if (!value) return refused(kMalformed);
        field = *value;
        return ok();
    };
    if (header == "AM") return setByte(state.audioMode, 2);
    if (header == "LF") return setByte(state.preferLea, 1);
    if (header == "BM") return setByte(state.broadcastMode, 7);
    if (header == "FT") return setByte(state.feature, 7);
    if (header == "MD") {
        // Checked before the payload, so a non-sink answers ER=01 even to unreadable digits.
        if (!state.isSink()) return refused(kNotAllowed);  // only the sink variant is made discoverable
        return setByte(state.discoverable, 1);
    }
    if (header == "BN" || header == "BE") {
        if (!isTextOfLength(payload, header == "BN" ? kMaxNameBytes : kMaxKeyBytes)) return refused(kMalformed);
        (header == "BN" ? state.broadcastName : state.broadcastKey) = std::string(payload);
        return ok();
    }
    if (header == "CP" || header == "TC" || header == "CT") {
        auto index = readHex2(payload);
        if (!index) return refused(kMalformed);
        // Unreadable digits are malformed, but a readable index past the end is ER=01: with two
        // devices, 02 is refused.
        if (static_cast<std::size_t>(*index) >= state.devices.size()) return refused(kNotAllowed);
        if (header == "CP") {
            // Later entries move down by one, so indexes from an earlier listing no longer hold.
            state.devices.erase(state.devices.begin() + *index);
        } else if (header == "CT") {
            state.sourceState = 4;
        } else {
            // TC toggles: state 4 or above drops to 1, anything lower goes to 4.
            state.sourceState = isStreamingOrConnected(state.sourceState) ? 1 : 4;
        }
        return ok();
    }
    return refused(kMalformed);
}

}  // namespace

std::string errorLine(int code) {
    char text[8];
    // The remainder keeps the number to two digits, so the text fits the buffer; 102 would print
    // as ER=02.
    std::snprintf(text, sizeof text, "ER=%02d", code % 100);
    return text;
}

// nullopt means the header is no query, which sends answerCommand on to the actions. An empty list
// is a real answer: PL with no devices gives no lines, while FN still ends with its count.
std::optional<std::vector<std::string>> stateLines(const DongleState& state, std::string_view header) {
    auto byteLine = [&](int value) { return Lines{std::string(header) + "=" + hex2(value)}; };
    if (header == "VR") return Lines{"VR=" + state.version};
    if (header == "AM") return byteLine(state.audioMode);
    if (header == "ST") return byteLine(state.sourceState);
    if (header == "LA") return byteLine(state.leAudioState);
    if (header == "LF") return byteLine(state.preferLea);
    if (header == "BM") return byteLine(state.broadcastMode);
    if (header == "FT") return byteLine(state.feature);
    if (header == "MD") return byteLine(state.discoverable);
    if (header == "BN") return Lines{"BN=" + state.broadcastName};
    // Reports only whether a key is set, not its text.
    if (header == "BE") return Lines{state.broadcastKey.empty() ? "BE=00" : "BE=01"};
    if (header == "AD") return Lines{"AD=" + state.address};
    if (header == "AC") {
        // Signal strength and bit rate travel only with the aptX Adaptive codecs.
        if (state.codec == 0x06 || state.codec == 0x0A) {
            return Lines{"AC=" + hex2(state.codec) + "," + hex2(state.rssi) + "," + hex4(state.rate)};
        }
        return byteLine(state.codec);
    }
    if (header == "FN" || header == "PL") {
        Lines lines;
        for (std::size_t i = 0; i < state.devices.size(); ++i) {
            lines.push_back(deviceEntry(header == "FN" ? "FN" : "PL", i, state.devices[i]));
        }
        if (header == "FN") lines.push_back("FN=" + hex2(static_cast<int>(state.devices.size())));
        return lines;
    }
    return std::nullopt;
}

std::string commandHeader(std::string_view line) {
    // Checks just the first five characters; what follows is left to answerCommand.
    if (line.size() < 5 || line.substr(0, 3) != "BC:") return {};
    for (char c : line.substr(3, 2)) {
        if (c < 'A' || c > 'Z') return {};
    }
    return std::string(line.substr(3, 2));
}

std::vector<std::string> answerCommand(DongleState& state, const DongleState& factory, std::string_view line) {
    std::string header = commandHeader(line);
    if (header.empty()) return refused(kMalformed);
    if (line.size() == 5) {
        if (auto lines = stateLines(state, header)) return *lines;
        return answerPlainCommand(state, factory, header);
    }
    // commandHeader has ensured at least five characters and the branch above took exactly five,
    // so index 5 exists.
    if (line[5] != '=') return refused(kMalformed);
    return answerSetting(state, header, line.substr(6));
}

}  // namespace corvane::sim
