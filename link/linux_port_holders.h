#pragma once
// The processes that hold a tty on Linux: every process's open files under
// /proc (all of them for root, this user's own otherwise) and the port's UUCP
// lock files.
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "link/port_holders.h"

namespace corvane {

class LinuxPortHolders : public PortHolderFinder {
public:
    // `procRoot`: where the processes are listed; `lockDirs`: where UUCP lock
    // files ("LCK..<device name>") are looked for; `self`: the process that
    // never counts.
    explicit LinuxPortHolders(std::string procRoot = "/proc",
                              std::vector<std::string> lockDirs = {"/run/lock", "/var/lock"}, pid_t self = ::getpid());

    // The first process found whose open files include the device of `path`
    // (the same character device, by its device number), else the process a
    // lock file of the port names while it lives.
    std::optional<PortHolder> otherHolder(const std::string& path) const override;

private:
    std::optional<PortHolder> openerOf(dev_t device) const;
    std::optional<PortHolder> lockerOf(const std::string& path) const;
    std::string programOf(long pid) const;

    std::string procRoot_;
    std::vector<std::string> lockDirs_;
    pid_t self_;
};

}  // namespace corvane
