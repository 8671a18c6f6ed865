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

// Another program that has the port open in its own settings (a terminal
// program: canonical mode at 9600 baud, reads that block for a byte) and
// holds a lock on it, in a process of its own, until the test lets it go.
class PortHolder {
public:
    explicit PortHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            termios tio{};
            if (fd < 0 || ::tcgetattr(fd, &tio) != 0) ::_exit(1);
            tio.c_lflag |= ICANON | ECHO;
            tio.c_iflag |= ICRNL;
            tio.c_oflag |= OPOST;
            tio.c_cflag &= ~HUPCL;
            tio.c_cc[VMIN] = 1;
            tio.c_cc[VTIME] = 0;
            ::cfsetspeed(&tio, B9600);
            if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            // Holds on until the test lets go (or has gone), a minute at most.
            pollfd pfd{release[0], POLLIN, 0};
            ::poll(&pfd, 1, 60'000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        pollfd pfd{ready[0], POLLIN, 0};
        char byte = 0;
        held_ = ::poll(&pfd, 1, 20'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~PortHolder() {
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

termios settingsOf(const std::string& path) {
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    return tio;
}

// The port is found in use before anything about it changes: the program
// that holds it keeps its mode, speed and read settings, pass after pass.
TEST_F(LinkTest, PortAnotherProgramHoldsKeepsItsSettings) {
    PortHolder holder(dongle->slavePath());
    ASSERT_TRUE(holder.held());
    const termios before = settingsOf(dongle->slavePath());
    plugIn();
    for (int pass = 0; pass < 3; ++pass) {
        rec.clear();
        EXPECT_FALSE(link->monitor_port());
        link->reset();
        EXPECT_EQ(observerLines(lines()).front(), pass == 0 ? "delegate: openFailure in use" : FALSE_LINE);
    }
    const termios after = settingsOf(dongle->slavePath());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), B9600);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

}  // namespace
}  // namespace corvane::test
