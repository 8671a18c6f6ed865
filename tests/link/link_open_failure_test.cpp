// A dongle that is listed but whose port cannot be opened: the observer is
// told why once, when it changes, before the resets of that pass; and told
// that it is over once the port opens or is no longer listed.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/link/link_fixture.h"

namespace corvane::test {
namespace {

using Lines = std::vector<std::string>;

const std::string FALSE_LINE = "delegate: interfaceState false";

// The name of the group that owns `path`.
std::string groupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "?";
    const group* g = ::getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

// The observer's lines of one pass: its open-failure news and port states.
Lines observerLines(const Lines& all) {
    Lines out;
    for (const auto& line : all) {
        if (line.rfind("delegate: ", 0) == 0) out.push_back(line);
    }
    return out;
}

TEST_F(LinkTest, WhyAListedPortCannotBeOpenedIsToldWhenItChanges) {
    const std::string ttyGroup = "permission denied, group " + groupOf(dongle->slavePath());
    struct Step {
        const char* what;
        std::function<void()> arrange;
        Lines told;
    };
    const Step steps[] = {
        {"permission denied", [&] { plugIn(), facility.setOpenErrno(EACCES); },
         {"delegate: openFailure " + ttyGroup, FALSE_LINE, FALSE_LINE}},
        {"still denied: not told again", [] {}, {FALSE_LINE, FALSE_LINE}},
        {"in use by another program", [&] { facility.setOpenErrno(EBUSY); },
         {"delegate: openFailure in use", FALSE_LINE, FALSE_LINE}},
        {"unplugged: over", [&] { facility.unregisterPort(PORT); }, {"delegate: openFailure none", FALSE_LINE}},
        {"plugged in again, still in use", [&] { plugIn(); },
         {"delegate: openFailure in use", FALSE_LINE, FALSE_LINE}},
        {"another failure", [&] { facility.setOpenErrno(EIO); },
         {"delegate: openFailure other", FALSE_LINE, FALSE_LINE}},
        {"the port opens: over", [&] { facility.setOpenErrno(std::nullopt); },
         {"delegate: openFailure none", "delegate: interfaceState true ttyACM0"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.arrange();
        rec.clear();
        if (link->monitor_port()) {
            link->setSleep(true);  // the port opened: no read loop here
        } else {
            link->reset();  // as the loop does after a pass without a port
        }
        EXPECT_EQ(observerLines(lines()), step.told);
    }
}

// The error's own text is traced as before, and the reason goes with the
// failure, not in place of it.
TEST_F(LinkTest, RefusedOpenTracesTheSystemsText) {
    plugIn();
    facility.setOpenErrno(EBUSY);
    link->runOnce();
    EXPECT_EQ(linesAfter(lines(), "monitor_port: try open ttyACM0", 3),
              (Lines{"could not open port /dev/ttyACM0: " + std::string(std::strerror(EBUSY)),
                     "delegate: openFailure in use", "WrenInterface: reset"}));
}

}  // namespace
}  // namespace corvane::test
