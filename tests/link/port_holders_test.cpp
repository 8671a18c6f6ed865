// Who else holds a port on Linux: processes with the device open, and UUCP
// lock files that name a live process.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/linux_port_holders.h"
#include "tests/support/holding_process.h"
#include "tests/support/pty_facility.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/corvane-locks-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// This process's own descriptors never count; another process holding the
// same device does, with its name, whatever path it came by.
TEST(LinuxPortHolders, AnotherProcessWithTheDeviceOpenIsFoundThisOneNever) {
    PtyPair pty;  // holds a slave descriptor of this process's own
    TempDir locks;
    const LinuxPortHolders holders("/proc", {locks.path()});
    EXPECT_EQ(holders.otherHolder(pty.slavePath()), std::nullopt);

    // Another node of the same device: found by its device number.
    const std::string node = locks.path() + "/ttyACM0";
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    const bool nodeMade = ::mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) == 0;

    HoldingProcess child("", false);  // holds the slave it inherited
    ASSERT_TRUE(child.held());
    EXPECT_EQ(holders.otherHolder(pty.slavePath()), (PortHolder{"minicom", child.pid()}));
    if (nodeMade) {
        EXPECT_EQ(holders.otherHolder(node), (PortHolder{"minicom", child.pid()}));
    }
    PtyPair other;  // opened after the child was made: only this process holds it
    EXPECT_EQ(holders.otherHolder(other.slavePath()), std::nullopt);
}

// A UUCP lock file of the port counts while the process it names lives and is
// not this one; its pid may be text (HDB) or a binary int.
TEST(LinuxPortHolders, LockFileCountsWhileItsProcessLives) {
    TempDir locks;
    const std::string lockFile = locks.path() + "/LCK..ttyACM0";
    HoldingProcess live("", false, "cu");
    ASSERT_TRUE(live.held());
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const auto text = [](long pid) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%10ld\n", pid);
        return std::string(buffer);
    };
    const auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
    const struct {
        const char* what;
        std::optional<std::string> content;
        std::optional<PortHolder> holder;
    } cases[] = {
        {"no lock file", std::nullopt, std::nullopt},
        {"HDB text of a live process", text(live.pid()), PortHolder{"cu", live.pid()}},
        {"binary pid of a live process", binary(live.pid()), PortHolder{"cu", live.pid()}},
        {"a process that has ended", text(gone), std::nullopt},
        {"this process", text(::getpid()), std::nullopt},
        {"no pid", "garbage\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The port's device is not open anywhere: only the lock file can tell.
    const std::string port = "/dev/corvane-no-such-port/ttyACM0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lockFile);
        if (c.content) std::ofstream(lockFile, std::ios::binary) << *c.content;
        EXPECT_EQ(LinuxPortHolders("/proc", {"/corvane-no-such-dir", locks.path()}).otherHolder(port), c.holder);
    }
}

}  // namespace
}  // namespace corvane::test
