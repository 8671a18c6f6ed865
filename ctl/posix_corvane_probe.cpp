/*
 * Finds out whether Corvane runs by looking for a lock on its lock file in /proc/locks, and tells
 * when one starts by watching the instance directory with inotify. The lock is looked up and never
 * taken, so asking cannot keep a starting Corvane from getting it. The watch has its own thread,
 * which runs the callback and lasts until the last shared_ptr to the watch is dropped.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "channel/posix_single_instance.h"
#include "ctl/corvane_probe.h"

namespace corvane::ctl {

bool lockHeld(const std::filesystem::path& lockFile, const std::string& locks) {
    struct stat st {};
    if (::stat(lockFile.c_str(), &st) != 0) return false;
    char id[64];
    // /proc/locks names the file as MAJOR:MINOR:INODE, the numbers in hex, decimal, decimal.
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::istringstream lines(locks);
    std::string line;
    while (std::getline(lines, line)) {
        // For example "1: FLOCK ADVISORY WRITE 812 08:02:1234 0 EOF" gives the kind FLOCK and the
        // file 08:02:1234, which is compared with the id made above.
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;  // a waiter, listed under the lock it waits for
        fields >> mode >> access >> pid >> file;
        // Only flock() locks count; a POSIX lock on the same file is listed under another kind.
        if (kind == "FLOCK" && file == id) return true;
    }
    return false;
}

bool SystemCorvaneProbe::corvaneRuns() {
    const std::optional<std::filesystem::path> dir = userInstanceDirectory();
    if (!dir) return false;
    std::ifstream file("/proc/locks");
    std::stringstream text;
    // If /proc/locks cannot be read, the text stays empty and the answer is no.
    text << file.rdbuf();
    return lockHeld(*dir / "corvane.lock", text.str());
}

}  // namespace corvane::ctl

namespace corvane::ctl {
namespace {

// A watch of the instance directory on a thread of its own, which sleeps in
// poll() until the directory changes or the watch ends.
class InstanceDirectoryWatch {
public:
    InstanceDirectoryWatch(int inotify, std::function<void()> started) : inotify_(inotify) {
        if (::pipe2(quit_, O_CLOEXEC) != 0) quit_[0] = quit_[1] = -1;
        // Started last, because run() polls quit_ straight away.
        thread_ = std::thread([this, started = std::move(started)] { run(started); });
    }
    // The byte wakes poll(), and the join comes before the closing so that run() never uses a
    // closed descriptor. The last reference must not be dropped inside `started`: a thread cannot
    // join itself.
    ~InstanceDirectoryWatch() {
        const char byte = 1;
        (void)!::write(quit_[1], &byte, 1);
        thread_.join();
        for (int fd : {inotify_, quit_[0], quit_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }

private:
    void run(const std::function<void()>& started) {
        // Aligned because the bytes are read in place as inotify_event.
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Ending comes before pending events, so a change that arrives together with the quit
            // byte is not reported.
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(inotify_, events, sizeof events);
            if (n <= 0) continue;
            bool socketMade = false;
            // One read can bring several events of different lengths, so each step is the header
            // plus that event's own name field. However many name the socket, `started` is called
            // once per read.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string(event->name) == "corvane.sock") socketMade = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            // A starting Corvane makes its socket once it holds the instance lock.
            if (socketMade) started();
        }
    }

    int inotify_;
    int quit_[2];
    std::thread thread_;
};

}  // namespace

std::shared_ptr<void> SystemCorvaneProbe::onCorvaneStart(std::function<void()> started) {
    const std::optional<std::filesystem::path> dir = userInstanceDirectory();
    if (!dir) return nullptr;
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return nullptr;
    // IN_MOVED_TO also catches a socket renamed into place. A Corvane that made its socket before
    // this call is not reported.
    if (::inotify_add_watch(inotify, dir->c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(inotify);
        return nullptr;
    }
    return std::make_shared<InstanceDirectoryWatch>(inotify, std::move(started));
}

}  // namespace corvane::ctl
