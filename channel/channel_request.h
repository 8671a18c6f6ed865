#pragma once
// What corvanectl asks of the running Corvane over the per-user channel, and
// what it gets back: one JSON object a line, each carrying the channel's
// version ("corvane": 1). A request is at most MAX_REQUEST_BYTES long; the
// running instance reads it with one reader (parseChannelRequest), which
// takes only what it knows and checks every value before anything is done.
//
// Requests:
//   {"corvane":1,"op":"status"}
//   {"corvane":1,"op":"command","command":{"kind":"setting","setting":"led","number":1}}
//   {"corvane":1,"op":"command","command":{"kind":"setting","setting":"broadcast-name","text":"Den"}}
//   {"corvane":1,"op":"command","command":{"kind":"toggle","index":0}}   (also "forget")
//   {"corvane":1,"op":"command","command":{"kind":"forget-all"}}          (also "pair")
//   {"corvane":1,"op":"watch"}    a status line now and one after each change, until either end closes
//   {"corvane":1,"op":"log"}      each diagnostic line as it is written, until either end closes
// Answers (ChannelAnswer): {"corvane":1,"ok":true,"exit_code":0,"error":null,
//   "status":{...}|null,"field":"led"|null,"log":"..."|null}
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "statemachine/dongle_status.h"

namespace corvane {

constexpr int CHANNEL_VERSION = 1;
constexpr std::size_t MAX_REQUEST_BYTES = 1024;
// The sentence of a request line longer than MAX_REQUEST_BYTES.
inline constexpr const char* REQUEST_TOO_LONG = "the request is longer than 1024 bytes";
// The exit codes an answer carries (corvanectl's own).
constexpr int CHANNEL_DONE = 0;
constexpr int CHANNEL_REFUSED = 1;   // the dongle said ER, is not there, or the window cannot take the command now
constexpr int CHANNEL_BAD_REQUEST = 2;
constexpr int CHANNEL_NO_ANSWER = 3;

// A command for the dongle, as the window would send it on a user's action.
struct RemoteCommand {
    enum class Kind { Setting, Toggle, Forget, ForgetAll, Pair };
    Kind kind = Kind::Setting;
    std::string setting;  // Setting: the setting's name ("led", "audio-mode", ...)
    int number = 0;       // Setting: the value of a switch (0, 1) or a choice (its number)
    std::string text;     // Setting: the broadcast name or key
    int index = 0;        // Toggle, Forget: the device's position in the list, from 0

    bool operator==(const RemoteCommand&) const = default;
};

struct ChannelRequest {
    enum class Op { Status, Command, Watch, Log };
    Op op = Op::Status;
    RemoteCommand command;  // Op::Command

    bool operator==(const ChannelRequest&) const = default;
};

// The settings a command may name, and what each takes.
struct RemoteSetting {
    const char* name;
    int choices;            // a number from 0 to choices - 1; 0 for a text
    std::size_t textLimit;  // a text of 1 to textLimit bytes (validBroadcastText); 0 for a number
};
const RemoteSetting* findRemoteSetting(std::string_view name);

// The request on `line` (without its line end), or why it is none: not JSON,
// another version, an operation or a value it does not know, too long, begun
// with a byte-order mark or a blank, or naming a member twice.
std::variant<ChannelRequest, std::string> parseChannelRequest(std::string_view line);
// `request` as its line, line end included.
std::string channelRequestLine(const ChannelRequest& request);

struct ChannelAnswer {
    int exitCode = CHANNEL_DONE;
    std::string error;                  // the sentence for the user, unless done
    std::optional<DongleStatus> status;
    std::optional<std::string> field;   // watch: what changed
    std::optional<std::string> log;     // log: one diagnostic line

    bool ok() const { return exitCode == CHANNEL_DONE; }
};

std::string channelAnswerLine(const ChannelAnswer& answer);
// The answer on `line`, or none when it is not one of this version.
std::optional<ChannelAnswer> parseChannelAnswer(std::string_view line);

}  // namespace corvane
