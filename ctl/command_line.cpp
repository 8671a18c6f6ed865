/*
 * Turns corvanectl's arguments into either an Invocation to carry out or a text with its exit
 * code; nothing is printed or sent here. A request for help is answered first, before CLI11 sees
 * the line. CLI11 then sorts the words into options, one verb and its arguments, and the checks
 * after it decide what depends on the verb or the setting. One table of verbs feeds the parser and
 * both help texts, so they name the same verbs.
 */
#include "ctl/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>

#include "ctl/exit_code.h"

namespace corvane::ctl {
namespace {

constexpr const char* PROGRAM = "corvanectl";

// The name and syntax are padded to 44 characters and a space follows, so a head of 30 gets 14
// blanks and its summary lines up with the others. A longer head is kept whole and pushes its own
// summary right. The two leading blanks also matter to verbHelp(), which leaves such lines
// unwrapped.
std::string settingList() {
    std::string text = "Settings:\n";
    for (const auto& row : settingTable()) {
        std::string head = std::string("  ") + row.name + " " + valueSyntax(row);
        if (head.size() < 44) head.resize(44, ' ');
        text += head + " " + row.summary + "\n";
    }
    return text;
}

// Each summary starts in lower case and has no full stop, since overview() prints it as it is
// while verbHelp() adds the capital and the stop. In the details, a newline ends a paragraph;
// other line breaks come from the wrapping in verbHelp().
std::vector<VerbRow> makeVerbs() {
    return {
        {"status", Verb::Status, "",
         "show the dongle: state, codec, settings and recent devices",
         "Shows whether the dongle is plugged in, its port and version, the dongle and LE Audio states, the codec in "
         "use with bit rate and signal strength, every setting (never the broadcast key) and the recently used "
         "devices. Exit code 1 when no dongle can be used."},
        {"set", Verb::Set, "SETTING VALUE",
         "change one setting of the dongle and wait for its answer",
         "Sends the setting and waits for the dongle's OK (exit code 0) or ER (exit code 1). A value the window "
         "would not send is refused before anything is sent (exit code 2). The broadcast key is never taken from "
         "the command line: set broadcast-key reads it from standard input, or asks for it without echo on a "
         "terminal.\n\n" + settingList()},
        {"devices", Verb::Devices, "", "list the recently used devices with their positions and addresses",
         "Lists the dongle's recently used devices in its own order: position (0 first), Bluetooth address and "
         "name. The position, the address or a name is the DEVICE that toggle and forget take."},
        {"toggle", Verb::Toggle, "DEVICE", "connect or disconnect a recently used device",
         "Connects the device, or disconnects it when it is connected. DEVICE is a position in the list (0 "
         "first), a Bluetooth address (12 hex digits, colons allowed) or a name that matches one device."},
        {"forget", Verb::Forget, "DEVICE | --all", "remove one device, or all of them, from the list",
         "Removes DEVICE (as toggle takes it) from the dongle's list of recently used devices, or with --all "
         "every device. Nothing is asked first."},
        {"pair", Verb::Pair, "", "start pairing a new device (the window's \"Add device\")",
         "Puts the dongle into pairing; the A2DP-sink variant becomes discoverable instead."},
        {"watch", Verb::Watch, "[--waybar]", "print each change as it happens, until ended",
         "Prints one line per change (\"led on\", \"codec aptX Adaptive @ 420 kbps -60 dBm\") until ended with "
         "Ctrl-C; a dongle unplugged and plugged in again shows as changes too. With --json each line is the whole status as one JSON object; with "
         "--waybar each line is a waybar custom-module object {\"text\", \"tooltip\", \"class\"}."},
        {"log", Verb::Log, "", "follow the running Corvane's diagnostic lines",
         "Prints the running Corvane's diagnostic lines as they are written (never the broadcast key). Needs "
         "Corvane to run."},
    };
}

// CLI11's message as part of a sentence: "The following ..." becomes "the following ...", while
// "SETTING is required" keeps its name.
std::string lowerFirst(std::string text) {
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// The invocation stays unset, which tells the caller that there is nothing to carry out.
ParsedCommandLine usageError(const std::string& sentence) {
    ParsedCommandLine parsed;
    parsed.exitCode = EXIT_USAGE;
    parsed.err = std::string(PROGRAM) + ": " + sentence + "\n";
    return parsed;
}

// Help that was asked for is a success: it goes to out with EXIT_DONE, where usageError() fills
// err.
ParsedCommandLine printed(const std::string& text) {
    ParsedCommandLine parsed;
    parsed.exitCode = EXIT_DONE;
    parsed.out = text;
    return parsed;
}

std::string overview() {
    std::string text =
        "Usage: corvanectl [--json] [--timeout SECONDS] [--trace] VERB [ARGUMENTS]\n\n"
        "Controls the Brisco USB Bluetooth audio dongle from scripts, status bars and key bindings.\n\n"
        "Verbs:\n";
    for (const auto& verb : verbTable()) {
        std::string head = std::string("  ") + verb.name;
        // Unlike in settingList(), a head over 12 characters would be cut here. The longest now, "
        // devices", has 9; a verb's name of more than 10 letters needs a wider column.
        head.resize(12, ' ');
        text += head + verb.summary + "\n";
    }
    text +=
        "\nOptions:\n"
        "  --json              one JSON object on standard output (absent values are null)\n"
        "  --timeout SECONDS   how long to wait for each answer of the dongle (default 3)\n"
        "  --trace             the link's diagnostic lines on standard error\n"
        "  -h, --help          this text; corvanectl help VERB tells more of one verb\n\n"
        "Exit codes: 0 done; 1 the dongle refused (ER) or no dongle can be used;\n"
        "2 a usage error or a bad value (nothing was sent); 3 no answer in time.\n";
    return text;
}

std::string verbHelp(const VerbRow& verb) {
    std::string text = std::string("Usage: corvanectl [--json] ") + verb.name;
    if (*verb.arguments) text += std::string(" ") + verb.arguments;
    std::string summary = verb.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    text += "\n\n" + summary + ".\n\n";
    // Wrapped at spaces to 78 columns, keeping the lines of a table as they are.
    std::string details = verb.details;
    std::string line;
    std::size_t pos = 0;
    while (pos < details.size()) {
        // Takes one paragraph at a time; the last one may lack a newline, and then pos goes to the
        // end and stops the loop.
        const std::size_t nl = details.find('\n', pos);
        std::string para = details.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? details.size() : nl + 1;
        // Rows of the settings table start with two blanks; wrapping them would lose their
        // columns.
        if (para.rfind("  ", 0) == 0 || para.empty()) {
            text += para + "\n";
            continue;
        }
        line.clear();
        std::size_t word = 0;
        while (word < para.size()) {
            std::size_t end = para.find(' ', word);
            if (end == std::string::npos) end = para.size();
            const std::string w = para.substr(word, end - word);
            // The 1 is the blank before the word: a line of 70 and a word of 8 would make 79, so
            // the word starts the next line. A word longer than 78 is not split but gets a line to
            // itself, as an empty line takes whatever comes.
            if (!line.empty() && line.size() + 1 + w.size() > 78) {
                text += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + w;
            word = end + 1;
        }
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

// The match is exact, case included. The pointer leads into verbTable()'s static vector, so it
// stays good after the call.
const VerbRow* findVerb(const std::string& name) {
    for (const auto& verb : verbTable()) {
        if (name == verb.name) return &verb;
    }
    return nullptr;
}

}  // namespace

const std::vector<VerbRow>& verbTable() {
    // Built at the first call and not changed after, so pointers to its rows can be kept, as
    // parseCommandLine() does.
    static const std::vector<VerbRow> table = makeVerbs();
    return table;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    // Help comes first, whatever else the line holds or lacks: "set --help" shows the help of set.
    for (const std::string& arg : args) {
        // What follows "--" is an argument, even if it reads "--help".
        if (arg == "--") break;
        if (arg != "-h" && arg != "--help") continue;
        // The first word that names a verb picks the help, wherever it stands: "--help set" and
        // "set --help" give the same text, and with no such word the overview is shown.
        for (const std::string& word : args) {
            if (const VerbRow* verb = findVerb(word)) return printed(verbHelp(*verb));
        }
        return printed(overview());
    }

    CLI::App app{"", PROGRAM};
    // Called without a name, this removes CLI11's built-in help flag.
    app.set_help_flag();  // the help is ours: overview() and verbHelp()
    bool json = false, trace = false;
    double seconds = 3.0;
    app.add_flag("--json", json);
    app.add_flag("--trace", trace);
    // NaN passes every comparison of a range check: only a finite number is a time-out.
    app.add_option("--timeout", seconds)
        ->check(CLI::Validator(
            [](std::string& text) {
                // A validator accepts by returning an empty string; other text becomes the error.
                // "nan" and "inf" may convert to a double, so converting alone is not enough.
                double value = 0;
                return CLI::detail::lexical_cast(text, value) && std::isfinite(value) ? std::string()
                                                                                       : "not a number of seconds";
            },
            "SECONDS"))
        ->check(CLI::Range(0.1, 60.0));
    // An option that a verb does not know is passed up to the program's own, so "status --json"
    // means the same as "--json status".
    app.fallthrough();
    // None is allowed here so that a missing verb gets its own message below. With the maximum of
    // one reached, a further verb name is read as a plain word, which lets "help set" take "set"
    // as its VERB.
    app.require_subcommand(0, 1);

    // CLI11 keeps references to these and fills them in parse(), so they must outlive it. Toggle
    // and forget share device, which is no clash as only one verb is parsed.
    std::string setting, value, device, helpVerb;
    bool all = false, waybar = false;
    std::vector<std::pair<CLI::App*, const VerbRow*>> subs;
    for (const auto& verb : verbTable()) {
        CLI::App* sub = app.add_subcommand(verb.name);
        sub->set_help_flag();
        sub->fallthrough();
        subs.emplace_back(sub, &verb);
        switch (verb.verb) {
            case Verb::Set:
                sub->add_option("SETTING", setting)->required();
                // Not required here, because whether a value may be missing depends on the
                // setting, which is looked up after parsing.
                sub->add_option("VALUE", value);
                break;
            case Verb::Toggle: sub->add_option("DEVICE", device)->required(); break;
            case Verb::Forget:
                // Optional since --all can stand in its place; the switch at the end checks that
                // exactly one of the two is given.
                sub->add_option("DEVICE", device);
                sub->add_flag("--all", all);
                break;
            case Verb::Watch: sub->add_flag("--waybar", waybar); break;
            default: break;
        }
    }
    // Help is not a row of verbTable(), so it is neither listed among the verbs nor found by
    // findVerb().
    CLI::App* helpSub = app.add_subcommand("help");
    helpSub->set_help_flag();
    helpSub->add_option("VERB", helpVerb);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // The message follows "corvanectl: " and is itself followed by a semicolon, hence the
        // lower-case start and the stripped full stop.
        return usageError(lowerFirst(e.what()) + "; see corvanectl --help");
    }

    const VerbRow* chosen = nullptr;
    for (const auto& [sub, verb] : subs) {
        // At most one verb is parsed, so no later match can replace an earlier one; chosen stays
        // null for help and for a line with no verb.
        if (sub->parsed()) chosen = verb;
    }
    if (helpSub->parsed()) {
        if (helpVerb.empty()) return printed(overview());
        if (const VerbRow* verb = findVerb(helpVerb)) return printed(verbHelp(*verb));
        return usageError("there is no verb '" + helpVerb + "'; corvanectl --help lists them");
    }
    if (!chosen) {
        ParsedCommandLine parsed = usageError("no verb given; corvanectl --help lists them");
        return parsed;
    }

    Invocation inv;
    inv.verb = chosen->verb;
    inv.json = json;
    inv.trace = trace;
    // Rounded to whole milliseconds, so 2.5 seconds gives 2500. The range check above keeps the
    // result between 100 and 60000.
    inv.timeout = std::chrono::milliseconds(static_cast<long long>(std::lround(seconds * 1000)));
    inv.device = device;
    inv.all = all;
    inv.waybar = waybar;
    switch (inv.verb) {
        case Verb::Set: {
            inv.setting = findSetting(setting);
            if (!inv.setting) {
                std::string names;
                for (const auto& row : settingTable()) names += (names.empty() ? "" : ", ") + std::string(row.name);
                return usageError("there is no setting '" + setting + "'; the settings are " + names);
            }
            // For the key, a missing value is the accepted case: inv.value is left unset and the
            // caller has to obtain the key. The refusal does not repeat what was typed, so the key
            // does not reach the error text.
            if (inv.setting->kind == ValueKind::Key) {
                if (!value.empty()) {
                    return usageError(
                        "the broadcast key is never taken from the command line, where other users can read it; "
                        "give it on standard input or at the prompt");
                }
                break;
            }
            // An empty value counts as missing except for a Name, where it goes on to
            // parseSettingValue() to be judged. An argument given as "" looks the same here as one
            // left out.
            if (value.empty() && inv.setting->kind != ValueKind::Name) {
                return usageError(std::string("set ") + inv.setting->name + " needs a value: " +
                                  valueSyntax(*inv.setting));
            }
            auto parsedValue = parseSettingValue(*inv.setting, value);
            // The result holds either the reason for a refusal or the value, so once the reason
            // has returned, std::get below cannot throw.
            if (auto* why = std::get_if<std::string>(&parsedValue)) return usageError(*why);
            inv.value = std::get<SettingValue>(parsedValue);
            break;
        }
        case Verb::Forget:
            // True when both or neither are given: --all with a DEVICE compares true with true, a
            // bare "forget" false with false. Forgetting every device thus has to be asked for by
            // name.
            if (all == !device.empty()) return usageError("forget takes either DEVICE or --all");
            break;
        case Verb::Watch:
            // Each of the two sets the form of the printed lines, so they cannot be combined;
            // CLI11 accepts both, as --json belongs to the program and --waybar to the verb.
            if (waybar && json) return usageError("watch takes --json or --waybar, not both");
            break;
        default: break;
    }
    ParsedCommandLine parsed;
    // The one path that sets the invocation, reached when every check has passed.
    parsed.invocation = inv;
    return parsed;
}

}  // namespace corvane::ctl
