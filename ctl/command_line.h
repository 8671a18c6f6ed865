#pragma once
// corvanectl's command line: the verbs, their arguments and options, and
// their help, made from one table; every value is checked here, before
// anything is opened or sent.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ctl/setting_table.h"

namespace corvane::ctl {

enum class Verb { Status, Set, Devices, Toggle, Forget, Pair, Watch, Log };

struct VerbRow {
    const char* name;
    Verb verb;
    const char* arguments;  // as the usage line shows them, e.g. "SETTING VALUE"
    const char* summary;    // one line for the list of verbs
    std::string details;    // the rest of `corvanectl help VERB`
};

const std::vector<VerbRow>& verbTable();

struct Invocation {
    Verb verb = Verb::Status;
    const SettingRow* setting = nullptr;  // set
    SettingValue value;                   // set; for the key, filled once it has been read
    std::string device;                   // toggle, forget
    bool all = false;                     // forget --all
    bool json = false;
    bool waybar = false;                  // watch --waybar
    bool trace = false;                   // the link's diagnostic lines on standard error
    std::chrono::milliseconds timeout{3000};
};

// What the command line asks for; or, when it is answered already (help, or
// a usage error), what to print and the exit code.
struct ParsedCommandLine {
    std::optional<Invocation> invocation;
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error: "corvanectl: " and one sentence
};

// `args`: the arguments after the program's name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace corvane::ctl
