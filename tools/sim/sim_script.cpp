/*
 * Turns each line of text into calls on the DongleSim: the line is split into words, its numbers
 * and headers are checked, and a chain of comparisons in run() picks the action. Bad arguments
 * found here are reported on the error stream and returned as Error before anything is changed or
 * sent. Between lines only the wait limit and the interrupt flag are kept. Sleeps and the waits
 * for commands run in slices of at most 50 ms, so that a stop request is noticed soon.
 */
#include "tools/sim/sim_script.h"

#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/sim/sim_text.h"

namespace corvane::sim {
namespace {

using std::chrono::milliseconds;

// The words of a line, each with the rest of the line from its start, so that
// a command can take "everything after word N" verbatim (spaces included).
struct Words {
    // Both vectors have the same length, and rest[n] starts where word[n] does. For "set name My
    // Room", word[2] is "My" and rest[2] is "My  Room" with both blanks.
    std::vector<std::string> word;
    std::vector<std::string> rest;

    explicit Words(const std::string& line) {
        std::size_t i = 0;
        for (;;) {
            i = line.find_first_not_of(" \t", i);
            if (i == std::string::npos) break;
            std::size_t end = line.find_first_of(" \t", i);
            word.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            // Blanks at the end of the line are dropped from the rest; those between words stay.
            std::size_t restEnd = line.find_last_not_of(" \t\r");
            rest.push_back(line.substr(i, restEnd + 1 - i));
            if (end == std::string::npos) break;
            i = end;
        }
    }
    std::size_t size() const { return word.size(); }
    // Empty when there is no such word, which lets callers treat a missing text as an empty one.
    std::string after(std::size_t index) const { return index < rest.size() ? rest[index] : std::string(); }
};

// Only the upper bound needs a test, since readNumber accepts no sign. It is tested before the
// cast because nine hex digits can exceed an int; max itself must fit one.
std::optional<int> number(const std::string& text, long max) {
    auto value = readNumber(text);
    if (!value || *value > max) return std::nullopt;
    return static_cast<int>(*value);
}

// Two capital letters, optionally followed by "=" (its settings only), or "*".
bool isHeader(const std::string& text) {
    // Accepts "FT", "FT=" and "*", but not "ft", "F" or "FTX". The size is tested before the
    // letters are read.
    const bool letters = text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
    return text == DongleSim::kAnyCommand || (letters && (text.size() == 2 || (text.size() == 3 && text[2] == '=')));
}

// "times" as the optional last word: until cleared when absent.
std::optional<int> times(const Words& words, std::size_t index) {
    // Two different results: a missing word gives kUntilCleared, while a word that is not a number
    // gives nothing, which callers report as bad arguments.
    if (words.size() <= index) return DongleSim::kUntilCleared;
    return number(words.word[index], 1'000'000);
}

}  // namespace

// Keeps references to the simulator and the streams and the bare stop pointer, so all of them must
// outlive the script.
SimScript::SimScript(DongleSim& sim, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop)
    : sim_(sim), out_(out), err_(err), stop_(stop) {}

// Static, so that --help can print it before a simulator exists. Keep it in step with the chain in
// run(), which does not read it.
const char* SimScript::commandHelp() {
    return R"(Commands, one per line (blank lines and lines starting with # are skipped).
Numbers are decimal, or hex with a 0x prefix. HEADER is two capital letters,
or * for any command; two letters and "=" (e.g. FT=) take only the commands of
that header that carry a value, the settings, not the query. TIMES, where allowed, limits a rule to that many
commands; without it the rule holds until "clear".

Lines and bytes to the host (each line gets CR LF):
  send LINE              send LINE as it is, e.g. "send ST=04" or "send OK"
  indicate HEADER        send the state's line(s) for HEADER, e.g. "indicate FT"
                         (FN: every entry and the end-of-list line)
  raw HEX                send bytes given in hex, e.g. "raw FF FF 0D 0A"
  crlf                   send a bare CR LF (an empty line)
  ffline                 send the line FF FF CR LF
  badutf8 [HEADER]       send HEADER=<bytes that are not UTF-8> CR LF (default BN)
  garbage N              send N random bytes, none of them CR or LF
  split LINE PARTS MS    send LINE + CR LF in PARTS writes, MS milliseconds apart

Answers to the host's commands:
  refuse HEADER CODE [TIMES]   answer ER=CODE (01 not allowed, 02 malformed)
  silence HEADER [TIMES]       answer nothing
  delay HEADER MS [TIMES]      answer MS milliseconds late (later output waits too)
  clear                        remove every refuse, silence and delay rule
  A refused or silenced command changes nothing.

The dongle's state (what queries answer; changing it sends nothing):
  set version TEXT       VR, e.g. 2.1.5b, or AS1.0.2 for the A2DP-sink variant
  set mode N             AM audio mode: 0 high quality, 1 gaming, 2 broadcast
  set source N           ST source state: 1 idle, 2 pairing, 4 connected, 6 streaming ...
  set leaudio N          LA LE Audio state
  set prefer N           LF: 0 prefer A2DP, 1 prefer LE Audio
  set bmode N            BM bits: 1 encrypted, 2 public, 4 high-quality music
  set name TEXT          BN broadcast name
  set key TEXT           broadcast key (BE answers 01 once one is set)
  set discoverable N     MD
  set feature N          FT bits: 1 LED, 2 aptX Lossless, 4 GATT client
  set codec C [RSSI RATE]  AC; RSSI and RATE are sent only for codecs 6 and 10
  set address HEX12      AD
  device add ADDR [NAME]   append a device (12-character address) to the list
  device remove INDEX      remove the device at INDEX (0 first)
  device clear             empty the list
  state                  print the state

Unplugging:
  unplug                 close the terminal: the host sees a hang-up
  replug                 open a new terminal (its slave path is printed)

Recorded commands and pacing:
  commands               print every command received so far
  wait LINE              wait until the host has sent the command LINE, now or
                         earlier (e.g. "wait BC:AC"); a script fails when it
                         does not come
  waitcount N            wait until N commands have been received in all
  waitlimit MS           how long wait and waitcount wait (default 20000)
  drain                  wait until every queued byte has been written
  sleep MS               pause
  echo TEXT              print TEXT
  help                   print this list
  quit                   end the simulator
)";
}

// Returns Error so that run() can report and leave in one statement. The whole line is repeated to
// show which command of a script failed.
SimScript::Result SimScript::fail(const std::string& why, const std::string& line) {
    // One write: the simulator's thread logs to the same stream meanwhile.
    err_ << ("sim: error: " + why + ": " + line + "\n") << std::flush;
    return Result::Error;
}

// True when the full time has passed, false when interrupted. The end is fixed at the start, so
// late wake-ups do not add up; a pause of 120 ms sleeps about 50, 50 and 20 ms.
bool SimScript::pause(milliseconds length) {
    auto end = std::chrono::steady_clock::now() + length;
    while (!interrupted()) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, milliseconds(50)));
    }
    return false;
}

void SimScript::printState() {
    // One copy for the whole printout, so its lines belong together even if the host changes the
    // state meanwhile. Numbers come out in decimal, so the default rssi 0xC4 reads 196, and of the
    // key only "set" or "none" is shown.
    DongleState s = sim_.state();
    out_ << "state version=" << s.version << " address=" << s.address << " mode=" << s.audioMode
         << " source=" << s.sourceState << " leaudio=" << s.leAudioState << " prefer=" << s.preferLea
         << " bmode=" << s.broadcastMode << " discoverable=" << s.discoverable << " feature=" << s.feature
         << " codec=" << s.codec << " rssi=" << s.rssi << " rate=" << s.rate
         << " key=" << (s.broadcastKey.empty() ? "none" : "set") << "\n";
    // Escaped so that odd bytes cannot break the line: "Café" in UTF-8 prints as "Caf\xC3\xA9".
    out_ << "state name=" << escapeBytes(s.broadcastName) << "\n";
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        out_ << "state device " << i << ": " << s.devices[i].address << " " << escapeBytes(s.devices[i].name) << "\n";
    }
    out_ << std::flush;
}

// Each branch tests the word together with its number of arguments. A known command with the wrong
// number therefore matches none and ends as "unknown command", as "quit now" does.
SimScript::Result SimScript::run(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    Words w(line);
    // The size is tested first because an empty line has no word[0]. A word is never empty, so its
    // first character can be read.
    if (w.size() == 0 || w.word[0][0] == '#') return Result::Done;
    const std::string& cmd = w.word[0];
    // Counts the words after the command, so the last argument is w.word[argc].
    auto argc = w.size() - 1;
    auto bad = [&] { return fail("bad arguments", line); };

    if (cmd == "quit" && argc == 0) return Result::Quit;
    if (cmd == "send" && argc >= 1) {
        sim_.send(w.after(1));
    } else if (cmd == "indicate" && argc == 1) {
        if (!sim_.indicate(w.word[1])) return fail("no line for that header", line);
    } else if (cmd == "raw" && argc >= 1) {
        auto bytes = readHexBytes(w.after(1));
        if (!bytes) return bad();
        sim_.sendRaw(*bytes);
    } else if (cmd == "crlf" && argc == 0) {
        sim_.sendCrLf();
    } else if (cmd == "ffline" && argc == 0) {
        sim_.sendRaw("\xFF\xFF\r\n");
    } else if (cmd == "badutf8" && argc <= 1) {
        sim_.sendInvalidUtf8(argc == 1 ? w.word[1] : "BN");
    } else if (cmd == "garbage" && argc == 1) {
        auto count = number(w.word[1], 1 << 20);
        if (!count) return bad();
        sim_.sendGarbage(static_cast<std::size_t>(*count));
    } else if (cmd == "split" && argc >= 3) {
        // LINE may contain blanks, so PARTS and MS are taken from the end. For "split BN=My Room 3
        // 200", after(1) is "BN=My Room 3 200" and the tail is "3 200"; cutting its 5 characters
        // off the 16 leaves "BN=My Room ", and trimming gives "BN=My Room".
        auto parts = number(w.word[w.size() - 2], 1 << 20);
        auto ms = number(w.word[w.size() - 1], 600'000);
        std::string text = w.after(1);
        std::string tail = w.after(w.size() - 2);
        text = text.substr(0, text.size() - tail.size());
        text.erase(text.find_last_not_of(" \t") + 1);
        // Zero parts are refused because the line has to go out in at least one write. The gap may
        // be at most 600000 ms, ten minutes.
        if (!parts || !ms || *parts < 1) return bad();
        sim_.sendSplit(text, *parts, milliseconds(*ms));
    } else if (cmd == "refuse" && (argc == 2 || argc == 3)) {
        // The code is read as decimal, so "01" gives 1. In "refuse FT 01 1" the fourth word limits
        // the rule to one command.
        auto code = number(w.word[2], 99);
        auto count = times(w, 3);
        if (!isHeader(w.word[1]) || !code || !count) return bad();
        sim_.refuse(w.word[1], *code, *count);
    } else if (cmd == "silence" && (argc == 1 || argc == 2)) {
        auto count = times(w, 2);
        if (!isHeader(w.word[1]) || !count) return bad();
        sim_.silence(w.word[1], *count);
    } else if (cmd == "delay" && (argc == 2 || argc == 3)) {
        auto ms = number(w.word[2], 600'000);
        auto count = times(w, 3);
        if (!isHeader(w.word[1]) || !ms || !count) return bad();
        sim_.delay(w.word[1], milliseconds(*ms), *count);
    } else if (cmd == "clear" && argc == 0) {
        sim_.clearFaults();
    } else if (cmd == "set" && argc >= 1) {
        const std::string& field = w.word[1];
        // Everything after the field name, so names and keys may contain blanks. With nothing
        // there, "set key" passes an empty text.
        std::string text = w.after(2);
        if (field == "version") {
            sim_.setVersion(text);
        } else if (field == "name") {
            sim_.setBroadcastName(text);
        } else if (field == "key") {
            sim_.setBroadcastKey(text);
        } else if (field == "address" && argc == 2) {
            sim_.setAddress(text);
        } else if (field == "codec" && (argc == 2 || argc == 4)) {
            auto codec = number(w.word[2], 255);
            // With the codec alone, RSSI and rate are passed as 0. Giving just one of the two
            // makes three arguments, which ends as bad arguments.
            auto rssi = argc == 4 ? number(w.word[3], 255) : std::optional<int>(0);
            auto rate = argc == 4 ? number(w.word[4], 65535) : std::optional<int>(0);
            if (!codec || !rssi || !rate) return bad();
            sim_.setCodec(*codec, *rssi, *rate);
        } else if (argc == 2) {
            // The remaining fields all take one number from 0 to 255, checked before the field
            // name is. "set foo 300" therefore complains about the arguments, "set foo 3" about
            // the field.
            auto byte = number(w.word[2], 255);
            if (!byte) return bad();
            int value = *byte;
            if (field == "mode") {
                sim_.setAudioMode(value);
            } else if (field == "source") {
                sim_.setSourceState(value);
            } else if (field == "leaudio") {
                sim_.setLeAudioState(value);
            } else if (field == "prefer") {
                sim_.setPreferLea(value);
            } else if (field == "bmode") {
                sim_.setBroadcastMode(value);
            } else if (field == "discoverable") {
                sim_.setDiscoverable(value);
            } else if (field == "feature") {
                sim_.setFeature(value);
            } else {
                return fail("unknown field", line);
            }
        } else {
            return bad();
        }
    } else if (cmd == "device" && argc >= 1) {
        if (w.word[1] == "add" && argc >= 2) {
            // The name is the rest of the line, blanks included; left out, it is empty and the
            // entry is sent without a name.
            sim_.addDevice({w.word[2], w.after(3)});
        } else if (w.word[1] == "remove" && argc == 2) {
            auto index = number(w.word[2], 1 << 20);
            DongleState s = sim_.state();
            // Checked before the erase, which is undefined past the end. With two devices in the
            // list, index 1 is accepted and 2 refused.
            if (!index || static_cast<std::size_t>(*index) >= s.devices.size()) return bad();
            s.devices.erase(s.devices.begin() + *index);
            sim_.setDevices(s.devices);
        } else if (w.word[1] == "clear" && argc == 1) {
            sim_.clearDevices();
        } else {
            return bad();
        }
    } else if (cmd == "state" && argc == 0) {
        printState();
    } else if (cmd == "unplug" && argc == 0) {
        sim_.unplug();
    } else if (cmd == "replug" && argc == 0) {
        // An empty path means that no terminal could be opened. The new path is not printed here
        // but by the plug listener.
        if (sim_.replug().empty()) return fail("no new terminal", line);
    } else if (cmd == "commands" && argc == 0) {
        auto received = sim_.commands();
        for (std::size_t i = 0; i < received.size(); ++i) {
            out_ << "command " << i << ": " << escapeBytes(received[i]) << "\n";
        }
        out_ << "commands: " << received.size() << std::endl;
    } else if (cmd == "wait" && argc >= 1) {
        std::string awaited = w.after(1);
        // The command is looked for before the time is checked, so one that has already come is
        // found even with a wait limit of 0. An interrupted wait counts as failed and returns
        // Error.
        for (auto end = std::chrono::steady_clock::now() + waitLimit_;;) {
            if (sim_.waitForCommand(awaited, milliseconds(50))) break;
            if (interrupted() || std::chrono::steady_clock::now() >= end) return fail("not received", line);
        }
    } else if (cmd == "waitcount" && argc == 1) {
        auto count = number(w.word[1], 1 << 30);
        if (!count) return bad();
        // Waits in the same way, in 50 ms slices up to the limit, but for the total number of
        // commands instead of a certain one.
        for (auto end = std::chrono::steady_clock::now() + waitLimit_;;) {
            if (sim_.waitForCommandCount(static_cast<std::size_t>(*count), milliseconds(50))) break;
            if (interrupted() || std::chrono::steady_clock::now() >= end) return fail("not received", line);
        }
    } else if (cmd == "waitlimit" && argc == 1) {
        auto ms = number(w.word[1], 1 << 30);
        if (!ms) return bad();
        // Applies to the waits that follow, and to drain as well.
        waitLimit_ = milliseconds(*ms);
    } else if (cmd == "drain" && argc == 0) {
        if (!sim_.waitOutputDrained(waitLimit_)) return fail("output still queued", line);
    } else if (cmd == "sleep" && argc == 1) {
        auto ms = number(w.word[1], 1 << 30);
        if (!ms) return bad();
        // An interrupted sleep returns Quit, not Error, so it ends a script without marking it as
        // failed.
        if (!pause(milliseconds(*ms))) return Result::Quit;
    } else if (cmd == "echo") {
        // Takes any number of words; with none it prints an empty line.
        out_ << w.after(1) << std::endl;
    } else if (cmd == "help" && argc == 0) {
        out_ << commandHelp() << std::flush;
    } else {
        return fail("unknown command", line);
    }
    return Result::Done;
}

}  // namespace corvane::sim
