/*
 * Translates requests and answers between their structs and single JSON lines, in both directions.
 * The constant tables of settings, kinds and operations serve the reader and the writer alike, so
 * both ends use the same words. Reading a request reports the first problem as a sentence: the
 * helpers throw Refusal and parseChannelRequest() turns it into its string result. Reading an
 * answer gives no reason, only an empty optional. Nothing here keeps state between calls.
 */
#include "channel/channel_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <vector>
#include <limits>

#include <nlohmann/json.hpp>

#include "protocol/broadcast_text.h"

namespace corvane {
namespace {

using nlohmann::json;

// Each row is a name, its count of choices and its text limit. A count above 0 means the value is
// a number from 0 to count - 1; a count of 0 means it is a text held to the limit. readCommand()
// and channelRequestLine() both choose between "number" and "text" by this count, so a new row
// needs no code of its own there.
constexpr std::array<RemoteSetting, 10> SETTINGS = {{
    {"audio-mode", 3, 0},
    {"prefer-le-audio", 2, 0},
    {"broadcast-public", 2, 0},
    {"broadcast-music", 2, 0},
    {"broadcast-encrypt", 2, 0},
    {"broadcast-name", 0, BROADCAST_NAME_MAX_BYTES},
    {"broadcast-key", 0, BROADCAST_KEY_MAX_BYTES},
    {"led", 2, 0},
    {"aptx-lossless", 2, 0},
    {"gatt-client", 2, 0},
}};

// The dongle's list holds a handful of devices; a position beyond this is no position.
constexpr int MAX_DEVICE_INDEX = 99;

struct KindName {
    RemoteCommand::Kind kind;
    const char* name;
};
// Searched by name when reading and by value when writing. A kind without a row would be refused
// by readCommand() and written without its "kind" by channelRequestLine().
constexpr std::array<KindName, 5> KINDS = {{{RemoteCommand::Kind::Setting, "setting"},
                                            {RemoteCommand::Kind::Toggle, "toggle"},
                                            {RemoteCommand::Kind::Forget, "forget"},
                                            {RemoteCommand::Kind::ForgetAll, "forget-all"},
                                            {RemoteCommand::Kind::Pair, "pair"}}};

struct OpName {
    ChannelRequest::Op op;
    const char* name;
};
// Used both ways like KINDS: an operation needs its row here to be read, and to get its "op"
// member when written.
constexpr std::array<OpName, 4> OPS = {{{ChannelRequest::Op::Status, "status"},
                                        {ChannelRequest::Op::Command, "command"},
                                        {ChannelRequest::Op::Watch, "watch"},
                                        {ChannelRequest::Op::Log, "log"}}};

// Thrown inside the reader: the sentence of the error answer.
struct Refusal {
    // Derives from no exception class, so a handler for json::exception or std::exception does not
    // catch it. Functions that throw it have to run inside the try of parseChannelRequest().
    std::string why;
};

// The JSON reader's callback that refuses an object naming a member twice
// (the reader would keep the last, so that {"op":"status","op":"log"} is a log).
json::parser_callback_t memberOnce() {
    // A stack with one set of names per open object, so {"a":{"a":1}} passes while {"a":1,"a":2}
    // throws at the second key. It is shared because the parser holds the callback as a
    // std::function, whose copies must all see the same stack. Each parse needs a fresh callback.
    auto seen = std::make_shared<std::vector<std::set<std::string>>>();
    return [seen](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: seen->emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!seen->empty()) seen->pop_back();
                break;
            case json::parse_event_t::key:
                if (!seen->empty() && !seen->back().insert(parsed.get<std::string>()).second) {
                    throw Refusal{"the request names \"" + parsed.get<std::string>() + "\" twice"};
                }
                break;
            default: break;
        }
        // True keeps the parsed value; false would make the parser drop it.
        return true;
    };
}

// The result refers into `object`, which must outlive it.
const json& member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw Refusal{std::string("the request lacks \"") + key + "\""};
    return *it;
}

// Refuses 3.0 as well as "3", because the test is on the JSON type and not on the value. The range
// is checked on the long long, before the cast could cut the number down to an int. An unsigned
// value too large for long long turns negative (18446744073709551615 becomes -1) and is refused
// too, since the callers pass 0 as `low`.
int integer(const json& value, const char* key, int low, int high) {
    if (!value.is_number_integer()) throw Refusal{std::string("\"") + key + "\" is not a whole number"};
    const auto number = value.get<long long>();
    if (number < low || number > high) throw Refusal{std::string("\"") + key + "\" is out of range"};
    return static_cast<int>(number);
}

// Reads "kind" first, because it decides which other members are required. Members the kind does
// not use are ignored, and their fields in the result stay as RemoteCommand sets them up.
RemoteCommand readCommand(const json& object) {
    if (!object.is_object()) throw Refusal{"\"command\" is not an object"};
    const json& kindValue = member(object, "kind");
    if (!kindValue.is_string()) throw Refusal{"\"kind\" is not a text"};
    RemoteCommand command;
    const auto kind = kindValue.get<std::string>();
    const auto* found = std::find_if(KINDS.begin(), KINDS.end(), [&](const KindName& k) { return kind == k.name; });
    if (found == KINDS.end()) throw Refusal{"unknown command kind"};
    command.kind = found->kind;
    switch (command.kind) {
        case RemoteCommand::Kind::Setting: {
            const json& name = member(object, "setting");
            if (!name.is_string()) throw Refusal{"\"setting\" is not a text"};
            command.setting = name.get<std::string>();
            const RemoteSetting* setting = findRemoteSetting(command.setting);
            if (setting == nullptr) throw Refusal{"unknown setting"};
            if (setting->choices > 0) {
                // "audio-mode" has 3 choices, so 0, 1 and 2 pass and 3 is out of range.
                command.number = integer(member(object, "number"), "number", 0, setting->choices - 1);
            } else {
                const json& text = member(object, "text");
                if (!text.is_string()) throw Refusal{"\"text\" is not a text"};
                command.text = text.get<std::string>();
                if (!validBroadcastText(command.text, setting->textLimit)) {
                    throw Refusal{std::string("not a valid ") + setting->name};
                }
            }
            break;
        }
        case RemoteCommand::Kind::Toggle:
        case RemoteCommand::Kind::Forget:
            command.index = integer(member(object, "index"), "index", 0, MAX_DEVICE_INDEX);
            break;
        case RemoteCommand::Kind::ForgetAll:
        case RemoteCommand::Kind::Pair: break;
    }
    return command;
}

// Writes every member, with null for a value that is not there, so the set of names is the same
// for each status. statusFromJson() is its counterpart: a name changed here has to change there as
// well.
json statusToJson(const DongleStatus& s) {
    const auto opt = [](const auto& value) { return value ? json(*value) : json(nullptr); };
    json devices = nullptr;
    if (s.devices) {
        // Made an array before the loop, so that an empty list is sent as [] and stays distinct
        // from no list, which is null.
        devices = json::array();
        for (const auto& d : *s.devices) devices.push_back({{"name", d.name}, {"address", d.address}});
    }
    json failure = nullptr;
    if (s.openFailure) {
        const char* kind = s.openFailure->kind == OpenFailure::Kind::InUse              ? "in-use"
                           : s.openFailure->kind == OpenFailure::Kind::PermissionDenied ? "permission-denied"
                                                                                         : "other";
        const auto& holder = s.openFailure->holder;
        failure = {{"kind", kind},
                   {"group", s.openFailure->group},
                   {"holder", holder ? json{{"program", holder->program}, {"pid", holder->pid}} : json(nullptr)}};
    }
    return {{"present", s.present},
            {"port", opt(s.port)},
            {"version", opt(s.version)},
            {"a2dp_sink", s.a2dpSink},
            {"source_state", opt(s.sourceState)},
            {"le_audio_state", opt(s.leAudioState)},
            {"codec", s.codec ? json{{"codec", s.codec->codec}, {"rssi", s.codec->rssi}, {"rate", s.codec->rate}}
                              : json(nullptr)},
            {"audio_mode", opt(s.audioMode)},
            {"prefer_lea", opt(s.preferLea)},
            {"broadcast_mode", opt(s.broadcastMode)},
            {"broadcast_name", opt(s.broadcastName)},
            {"feature", opt(s.feature)},
            {"devices", devices},
            {"latest_firmware", opt(s.latestFirmware)},
            {"open_failure", failure}};
}

// A missing member and a null one both leave `into` empty. A value of the wrong type throws a
// json::exception, which parseChannelAnswer() catches.
template <typename T>
void readOptional(const json& object, const char* key, std::optional<T>& into) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        into.reset();
    } else {
        into = it->get<T>();
    }
}

// Only "present" and "a2dp_sink" must be there at the top level; at() throws without them. The
// nested objects may be absent or null, but one that is given must have its members, apart from
// the "holder" of a failure. parseChannelAnswer() turns such a throw into no answer at all, so a
// half-filled status is never returned.
DongleStatus statusFromJson(const json& o) {
    DongleStatus s;
    s.present = o.at("present").get<bool>();
    s.a2dpSink = o.at("a2dp_sink").get<bool>();
    readOptional(o, "port", s.port);
    readOptional(o, "version", s.version);
    readOptional(o, "source_state", s.sourceState);
    readOptional(o, "le_audio_state", s.leAudioState);
    readOptional(o, "audio_mode", s.audioMode);
    readOptional(o, "prefer_lea", s.preferLea);
    readOptional(o, "broadcast_mode", s.broadcastMode);
    readOptional(o, "broadcast_name", s.broadcastName);
    readOptional(o, "feature", s.feature);
    readOptional(o, "latest_firmware", s.latestFirmware);
    if (const auto it = o.find("codec"); it != o.end() && !it->is_null()) {
        s.codec = CodecInUse{it->at("codec").get<int>(), it->at("rssi").get<int>(), it->at("rate").get<int>()};
    }
    if (const auto it = o.find("devices"); it != o.end() && !it->is_null()) {
        // Creates the list before any device is added, so [] gives an empty list and not an absent
        // one.
        s.devices.emplace();
        for (const auto& d : *it) {
            s.devices->push_back(RecentDevice{d.at("name").get<std::string>(), d.at("address").get<std::string>()});
        }
    }
    if (const auto it = o.find("open_failure"); it != o.end() && !it->is_null()) {
        OpenFailure failure;
        const auto kind = it->at("kind").get<std::string>();
        // An unknown word becomes Other, so it does not cost the reader the whole answer.
        failure.kind = kind == "in-use"              ? OpenFailure::Kind::InUse
                       : kind == "permission-denied" ? OpenFailure::Kind::PermissionDenied
                                                     : OpenFailure::Kind::Other;
        failure.group = it->at("group").get<std::string>();
        if (const auto holder = it->find("holder"); holder != it->end() && !holder->is_null()) {
            failure.holder = PortHolder{holder->at("program").get<std::string>(), holder->at("pid").get<long>()};
        }
        s.openFailure = failure;
    }
    return s;
}

}  // namespace

// The pointer leads into the constant table and stays valid for the whole run. Names must match
// exactly, case included.
const RemoteSetting* findRemoteSetting(std::string_view name) {
    for (const auto& setting : SETTINGS) {
        if (name == setting.name) return &setting;
    }
    return nullptr;
}

// Gives either the request or the sentence that says why it is refused. The length is tested
// before any parsing, so an overlong line costs no JSON work.
std::variant<ChannelRequest, std::string> parseChannelRequest(std::string_view line) {
    if (line.size() > MAX_REQUEST_BYTES) return std::string(REQUEST_TOO_LONG);
    // The JSON reader would pass over both; a request begins with its object.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) return std::string("the request begins with a byte-order mark");
    // The cast matters: std::isspace() is undefined for a negative char, which a byte above 0x7F
    // can be.
    if (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
        return std::string("the request begins with a blank");
    }
    // Only Refusal is caught below. Each get<>() on the way therefore follows a test of the
    // value's type; without it a json::exception would leave this function.
    try {
        // The last argument makes bad JSON, an empty line included, come back as a discarded value
        // instead of a throw. A Refusal from the callback still passes through.
        const json object = json::parse(line.begin(), line.end(), memberOnce(), false);
        if (object.is_discarded() || !object.is_object()) return std::string("the request is not a JSON object");
        const json& version = member(object, "corvane");
        // Checked before "op", so that a client of another channel version is told about the
        // version and not about an unknown operation.
        if (!version.is_number_integer() || version.get<long long>() != CHANNEL_VERSION) {
            throw Refusal{"this Corvane speaks version " + std::to_string(CHANNEL_VERSION) + " of its channel"};
        }
        const json& opValue = member(object, "op");
        if (!opValue.is_string()) throw Refusal{"\"op\" is not a text"};
        const auto op = opValue.get<std::string>();
        const auto* found = std::find_if(OPS.begin(), OPS.end(), [&](const OpName& o) { return op == o.name; });
        if (found == OPS.end()) throw Refusal{"unknown operation"};
        ChannelRequest request;
        request.op = found->op;
        // For the other operations a "command" member is not looked at.
        if (request.op == ChannelRequest::Op::Command) request.command = readCommand(member(object, "command"));
        return request;
    } catch (const Refusal& refusal) {
        return refusal.why;
    }
}

// Writes what parseChannelRequest() reads, without checking it: an unknown setting or an index out
// of range is left for the reader to refuse. Setting "led" to 1 gives the command
// {"kind":"setting","number":1,"setting":"led"}.
std::string channelRequestLine(const ChannelRequest& request) {
    json object = {{"corvane", CHANNEL_VERSION}};
    for (const auto& o : OPS) {
        if (o.op == request.op) object["op"] = o.name;
    }
    if (request.op == ChannelRequest::Op::Command) {
        const RemoteCommand& c = request.command;
        json command;
        for (const auto& k : KINDS) {
            if (k.kind == c.kind) command["kind"] = k.name;
        }
        if (c.kind == RemoteCommand::Kind::Setting) {
            command["setting"] = c.setting;
            const RemoteSetting* setting = findRemoteSetting(c.setting);
            // An unknown name falls to the "number" branch; the reader refuses it by its name
            // before looking at either member.
            if (setting != nullptr && setting->choices == 0) {
                command["text"] = c.text;
            } else {
                command["number"] = c.number;
            }
        }
        if (c.kind == RemoteCommand::Kind::Toggle || c.kind == RemoteCommand::Kind::Forget) command["index"] = c.index;
        object["command"] = command;
    }
    // Invalid UTF-8 (a name the checks above would refuse) is replaced, never thrown on.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// All members are written, null where empty, because parseChannelAnswer() fetches them with at()
// and rejects a line that lacks one. The exception is "ok", which it does not read: it goes by
// "exit_code".
std::string channelAnswerLine(const ChannelAnswer& answer) {
    json object = {{"corvane", CHANNEL_VERSION},
                   {"ok", answer.ok()},
                   {"exit_code", answer.exitCode},
                   {"error", answer.ok() ? json(nullptr) : json(answer.error)},
                   {"status", answer.status ? statusToJson(*answer.status) : json(nullptr)},
                   {"field", answer.field ? json(*answer.field) : json(nullptr)},
                   {"log", answer.log ? json(*answer.log) : json(nullptr)}};
    // Without indentation the dump is one line, and a line break inside the log text is escaped as
    // \n. The '\n' added here is thus the only raw one, which is what lets the client split
    // answers at it.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<ChannelAnswer> parseChannelAnswer(std::string_view line) {
    const json object = json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    try {
        if (object.at("corvane").get<int>() != CHANNEL_VERSION) return std::nullopt;
        ChannelAnswer answer;
        answer.exitCode = object.at("exit_code").get<int>();
        // Both bounds are themselves valid codes.
        if (answer.exitCode < CHANNEL_DONE || answer.exitCode > CHANNEL_NO_ANSWER) return std::nullopt;
        if (const auto& e = object.at("error"); !e.is_null()) answer.error = e.get<std::string>();
        if (const auto& s = object.at("status"); !s.is_null()) answer.status = statusFromJson(s);
        if (const auto& f = object.at("field"); !f.is_null()) answer.field = f.get<std::string>();
        if (const auto& l = object.at("log"); !l.is_null()) answer.log = l.get<std::string>();
        return answer;
    } catch (const json::exception&) {
        // A missing member or one of the wrong type ends here, and what was filled in so far is
        // dropped. AnswerReader::next() reports the empty result as Broken.
        return std::nullopt;
    }
}

}  // namespace corvane
