// Telling a running Corvane by the lock it holds, as the kernel lists it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ctl/corvane_probe.h"

namespace corvane::ctl {
namespace {

// Reads the kernel's list afresh on each call, so a caller sees the locks as they stand at that
// moment.
std::string procLocks() {
    std::ifstream file("/proc/locks");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct TempLock {
    TempLock() {
        // Must be a writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/corvanectl-probe-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir / "corvane.lock";
        // The temporary stream closes at the end of the statement, leaving a real file with an
        // inode to lock.
        std::ofstream(path).put('\n');
    }
    ~TempLock() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::filesystem::path path;
};

TEST(CorvaneProbe, AnFlockOnTheLockFileTellsCorvaneRuns) {
    TempLock lock;
    EXPECT_FALSE(lockHeld(lock.path, procLocks()));
    const int fd = ::open(lock.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that can't be had fail the test instead of hanging it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(lockHeld(lock.path, procLocks()));
    ::close(fd);
    // Closing the only descriptor released the lock, though the file still exists: existence alone
    // must not count.
    EXPECT_FALSE(lockHeld(lock.path, procLocks()));
    EXPECT_FALSE(lockHeld(lock.dir / "missing.lock", procLocks()));
}

TEST(CorvaneProbe, OnlyAnFlockOfThatVeryFileCounts) {
    TempLock lock;
    struct stat st {};
    ASSERT_EQ(::stat(lock.path.c_str(), &st), 0);
    char id[64];
    // The kernel's form, device numbers in hex and inode in decimal: device 8:1 with inode 1234
    // gives 08:01:1234.
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string file = id;
    EXPECT_TRUE(lockHeld(lock.path, "1: FLOCK  ADVISORY  WRITE 4242 " + file + " 0 EOF\n"));
    EXPECT_TRUE(lockHeld(lock.path, "1: POSIX  ADVISORY  WRITE 7 00:00:1 0 EOF\n"
                                    "2: FLOCK  ADVISORY  WRITE 4242 " + file + " 0 EOF\n"));
    // The arrow marks a waiting request, which counts as well.
    EXPECT_TRUE(lockHeld(lock.path, "3: -> FLOCK  ADVISORY  WRITE 99 " + file + " 0 EOF\n"));
    EXPECT_FALSE(lockHeld(lock.path, "1: POSIX  ADVISORY  WRITE 4242 " + file + " 0 EOF\n"));
    // The extra 0 lengthens the inode, 1234 to 12340, so matching a mere prefix would fail here.
    EXPECT_FALSE(lockHeld(lock.path, "1: FLOCK  ADVISORY  WRITE 4242 " + file + "0 0 EOF\n"));
}

}  // namespace
}  // namespace corvane::ctl
