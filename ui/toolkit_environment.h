// What the toolkit reads from the environment when it starts, set for Corvane
// and put back once it has started, for the programs it opens.
#pragma once

namespace corvane::ui {

// Before wxEntry. Under GTK: GDK does not set up OpenGL, which nothing in the
// window draws with; set up, it loads the system's GL driver (with a software
// renderer, its compiler) and doubles what the program keeps resident for
// nothing. A GDK_GL of the user's own is left as it is. Elsewhere nothing.
void prepareToolkitEnvironment();

// Once the toolkit has started: the environment as it was before.
void restoreToolkitEnvironment();

}  // namespace corvane::ui
