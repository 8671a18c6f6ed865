// The environment the toolkit starts in: GDK told to leave OpenGL alone, unless
// the user said otherwise, and the environment as it was once it has started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ui/toolkit_environment.h"

namespace corvane::test {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void setVariable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

TEST(ToolkitEnvironmentTest, GlIsDisabledWhileTheToolkitStartsUnlessTheUserChose) {
    struct Case {
        std::optional<std::string> users;
        std::optional<std::string> whileStarting;
    };
    const Case cases[] = {{std::nullopt, "disable"}, {"always", "always"}, {"", ""}};
    const std::optional<std::string> before = variable("GDK_GL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.users.value_or("(unset)"));
        setVariable("GDK_GL", c.users);
        ui::prepareToolkitEnvironment();
        EXPECT_EQ(variable("GDK_GL"), c.whileStarting);
        ui::restoreToolkitEnvironment();
        EXPECT_EQ(variable("GDK_GL"), c.users);
        // A second restore changes nothing.
        ui::restoreToolkitEnvironment();
        EXPECT_EQ(variable("GDK_GL"), c.users);
    }
    setVariable("GDK_GL", before);
}

}  // namespace
}  // namespace corvane::test
