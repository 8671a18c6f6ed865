/*
 * Forks a child that keeps a terminal open, locked if asked, until the parent lets go. Two pipes
 * join them: the child sends one byte once it has its hold, and the parent later closes its
 * release end to end the child's wait. Letting go also reaps the child.
 */
#include "tests/support/holding_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::test {
namespace {

// The child's hold on `path`; false when it cannot be taken.
bool hold(const std::string& path, bool lock) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return false;
    tio.c_lflag |= ICANON | ECHO;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST;
    tio.c_cflag &= ~HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B9600);
    // The descriptor is left open, since closing it would end the hold and the lock. LOCK_NB makes
    // a lock held elsewhere fail at once.
    return ::tcsetattr(fd, TCSANOW, &tio) == 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
}

}  // namespace

HoldingProcess::HoldingProcess(const std::string& path, bool lock, const char* name) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        if (!path.empty() && !hold(path, lock)) ::_exit(1);
        const char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // Holds on until let go (or the test has gone), a minute at most.
        pollfd pfd{release[0], POLLIN, 0};
        ::poll(&pfd, 1, 60'000);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd pfd{ready[0], POLLIN, 0};
    char byte = 0;
    // A child that fails exits without writing, which closes the pipe: poll() returns 1, read()
    // returns 0, and held_ is false without waiting out the 20 s.
    held_ = ::poll(&pfd, 1, 20'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

HoldingProcess::~HoldingProcess() { letGo(); }

void HoldingProcess::letGo() {
    if (pid_ < 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace corvane::test
