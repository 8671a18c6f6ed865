// A dongle that is listed but whose port cannot be opened: the observer is
// told why once, when it changes, before the resets of that pass; and told
// that it is over once the port opens or is no longer listed.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/link/link_fixture.h"
#include "tests/support/holding_process.h"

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

termios settingsOf(const std::string& path) {
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    return tio;
}

// The port is found in use before anything about it changes, whether the
// program that holds it (a process of its own, named "minicom") locked it or not: it keeps its mode, speed and read
// settings pass after pass, nothing is written into its session, and it is
// named. Once it lets go, the next pass opens the port.
TEST_F(LinkTest, PortAnotherProgramHoldsIsLeftAloneUntilItLetsGo) {
    plugIn();
    delegate.onState = [&](bool enabled, const std::optional<std::string>&) {
        if (enabled) link->sendMsg(WrenMessage(true, "VR", std::nullopt));
    };
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock ? "locked" : "opened plainly");
        HoldingProcess holder(dongle->slavePath(), lock);
        ASSERT_TRUE(holder.held());
        const termios before = settingsOf(dongle->slavePath());
        const std::string named = "delegate: openFailure in use by minicom (pid " + std::to_string(holder.pid()) + ")";
        for (int pass = 0; pass < 3; ++pass) {
            rec.clear();
            EXPECT_FALSE(link->monitor_port());
            link->reset();
            EXPECT_EQ(observerLines(lines()).front(), pass == 0 ? named : FALSE_LINE);
        }
        const termios after = settingsOf(dongle->slavePath());
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(::cfgetospeed(&after), B9600);
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
        EXPECT_EQ(dongle->readAvailable(), "") << "written into the other program's session";

        holder.letGo();
        rec.clear();
        ASSERT_TRUE(link->monitor_port());
        EXPECT_EQ(observerLines(lines()),
                  (Lines{"delegate: openFailure none", "delegate: interfaceState true ttyACM0"}));
        EXPECT_NE(dongle->readUntil("BC:VR\r\n", 5s).find("BC:VR\r\n"), Bytes::npos);
        link->reset();
    }
}

}  // namespace
}  // namespace corvane::test
