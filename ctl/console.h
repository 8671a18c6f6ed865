#pragma once
// corvanectl's own process as the user's shell sees it: its arguments in
// UTF-8, its standard output and error showing UTF-8 text as the characters
// it encodes, and the user's interrupt ending a watch instead of the process.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::ctl {

// The arguments after the program's name, in UTF-8 (Windows: read from the
// wide command line, not from `argv`'s ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

// Standard output and error for UTF-8 text. On a console they show the
// characters the text encodes; redirected (a pipe, a file) they carry the
// bytes unchanged. Flushed by the end of the process.
std::ostream& standardOutput();
std::ostream& standardError();

// From now on the user's interrupt (Ctrl+C; on POSIX also SIGTERM) sets `stop`
// instead of ending the process; a reader that goes away ends a watch through
// the failed write. `stop` must outlive the process's use of it.
void stopOnInterrupt(std::atomic<bool>& stop);

}  // namespace corvane::ctl
