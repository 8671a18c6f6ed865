#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;  // a waiter, listed under the lock it waits for
        fields >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == id) return true;
    }
    return false;
}

bool SystemCorvaneProbe::corvaneRuns() {
    const std::optional<std::filesystem::path> dir = userInstanceDirectory();
    if (!dir) return false;
    std::ifstream file("/proc/locks");
    std::stringstream text;
    text << file.rdbuf();
    return lockHeld(*dir / "corvane.lock", text.str());
}

}  // namespace corvane::ctl
