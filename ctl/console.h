#pragma once
// corvanectl's own process as the user's shell sees it: its arguments in
// UTF-8, its standard output and error showing UTF-8 text as the characters
// it encodes, and the user's interrupt ending a watch instead of the process.
#include <ostream>
#include <string>
#include <vector>

#include "ctl/stop_signal.h"

namespace corvane::ctl {

// The arguments after the program's name, in UTF-8 (Windows: read from the
// wide command line, not from `argv`'s ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

// Standard output and error for UTF-8 text. On a console they show the
// characters the text encodes; redirected (a pipe, a file) they carry the
// bytes unchanged. Flushed by the end of the process.
std::ostream& standardOutput();
std::ostream& standardError();

// From now on the user's interrupt (Ctrl+C; on Windows also Ctrl+Break; on
// POSIX also SIGTERM and SIGHUP) stops `stop` instead of ending the process,
// so that the verb ends on its own way out: the port let go, the terminal
// restored. `stop` must outlive the process's use of it.
void stopOnInterrupt(StopSignal& stop);

// From now on `stop` is also stopped as soon as the reader of standard output
// has gone (a pipe's reader closed, the terminal hung up), without anything
// written to it: a follow that prints nothing for hours still ends at once.
// Nothing on Windows, where the next write finds it.
void stopWhenOutputCloses(StopSignal& stop);

}  // namespace corvane::ctl
