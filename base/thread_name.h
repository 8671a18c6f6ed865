#pragma once
// Names the calling thread for the system's tools (ps, top, /proc/<pid>/task,
// debuggers), so that a thread's costs can be told apart from the toolkit's.

namespace corvane {

// At most 15 characters are kept. Does nothing where the system has no names
// for threads; never fails.
void nameThisThread(const char* name);

}  // namespace corvane
