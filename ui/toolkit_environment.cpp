#include "ui/toolkit_environment.h"

#ifdef __WXGTK__
#include <cstdlib>
#endif

namespace corvane::ui {

#ifdef __WXGTK__
namespace {

constexpr const char* GDK_GL_VARIABLE = "GDK_GL";
bool glDisabledHere = false;

}  // namespace

void prepareToolkitEnvironment() {
    if (std::getenv(GDK_GL_VARIABLE) != nullptr) return;
    glDisabledHere = ::setenv(GDK_GL_VARIABLE, "disable", 0) == 0;
}

void restoreToolkitEnvironment() {
    // GDK reads it once, while the toolkit starts. GLib's threads may run by now;
    // glibc's unsetenv frees nothing, so a getenv of theirs meanwhile reads no
    // freed memory.
    if (glDisabledHere) ::unsetenv(GDK_GL_VARIABLE);
    glDisabledHere = false;
}
#else
void prepareToolkitEnvironment() {}
void restoreToolkitEnvironment() {}
#endif

}  // namespace corvane::ui
