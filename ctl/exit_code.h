#pragma once
#include <ostream>
#include <string>
// corvanectl's exit codes, as its manual page documents them.

namespace corvane::ctl {

enum ExitCode : int {
    EXIT_DONE = 0,
    EXIT_REFUSED = 1,    // the dongle answered ER, or there is no dongle to use: it keeps its value
    EXIT_USAGE = 2,      // a usage error or a bad value: nothing was sent
    EXIT_NO_ANSWER = 3,  // the outcome is unknown: no answer in time, Corvane ended mid-command, or garbage
};

// How a step ended: its exit code and, unless it is EXIT_DONE, the one
// sentence that tells the user what happened and what to do.
struct Outcome {
    int exitCode = EXIT_DONE;
    std::string message;

    bool done() const { return exitCode == EXIT_DONE; }
};

// "exit 1: <message>", how a test failure shows an outcome.
inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "exit " << outcome.exitCode << (outcome.message.empty() ? "" : ": ") << outcome.message;
}

}  // namespace corvane::ctl
