#include "link/linux_port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane {
namespace {

// A pid written as the name of a /proc entry, or 0.
long pidOfName(const char* name) {
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name, &end, 10);
    return (errno == 0 && end != name && *end == '\0' && pid > 0) ? pid : 0;
}

class Dir {
public:
    explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Whether the open files listed in `fdDir` include the character device `device`.
bool holds(const std::string& fdDir, dev_t device) {
    Dir dir(fdDir);
    if (dir.get() == nullptr) return false;  // gone, or another user's process
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
    }
    return false;
}

// The pid a UUCP lock file holds: ten ASCII digits and a line end (HDB), or
// the binary int of older programs. 0 when it holds none.
long pidInLockFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.size() == sizeof(int) && content.find_first_not_of(" 0123456789\n") != std::string::npos) {
        int pid = 0;
        std::memcpy(&pid, content.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    const char* text = content.c_str();
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return (end != text && pid > 0) ? pid : 0;
}

bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

LinuxPortHolders::LinuxPortHolders(std::string procRoot, std::vector<std::string> lockDirs, pid_t self)
    : procRoot_(std::move(procRoot)), lockDirs_(std::move(lockDirs)), self_(self) {}

std::optional<PortHolder> LinuxPortHolders::otherHolder(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        if (auto opener = openerOf(st.st_rdev)) return opener;
    }
    return lockerOf(path);
}

std::optional<PortHolder> LinuxPortHolders::openerOf(dev_t device) const {
    Dir proc(procRoot_);
    if (proc.get() == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(proc.get())) {
        const long pid = pidOfName(entry->d_name);
        if (pid == 0 || pid == self_) continue;
        if (holds(procRoot_ + "/" + entry->d_name + "/fd", device)) return PortHolder{programOf(pid), pid};
    }
    return std::nullopt;
}

std::optional<PortHolder> LinuxPortHolders::lockerOf(const std::string& path) const {
    const auto slash = path.rfind('/');
    const std::string name = "LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
    for (const std::string& dir : lockDirs_) {
        const long pid = pidInLockFile(dir + "/" + name);
        if (pid != 0 && pid != self_ && alive(pid)) return PortHolder{programOf(pid), pid};
    }
    return std::nullopt;
}

// The process's name as the kernel keeps it (at most 15 bytes), with bytes
// that are no printable ASCII shown as '?': it is shown to the user.
std::string LinuxPortHolders::programOf(long pid) const {
    std::ifstream in(procRoot_ + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    for (char& c : name) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return name;
}

std::unique_ptr<PortHolderFinder> systemPortHolderFinder() { return std::make_unique<LinuxPortHolders>(); }

}  // namespace corvane
