#include "link/posix_port_access.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane {
namespace {

// The name of the group `gid`, or its number when it has no name.
std::string groupName(gid_t gid) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    group entry{};
    group* found = nullptr;
    for (;;) {
        const int err = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err == 0 && found != nullptr && found->gr_name != nullptr && *found->gr_name != '\0') {
            return found->gr_name;
        }
        return std::to_string(gid);
    }
}

}  // namespace

void claimExclusive(int fd, const std::string& context) {
    // A program that holds the port and locks it as well (flock, as pyserial's
    // exclusive open does) is seen even when it opened the port first, which
    // TIOCEXCL, holding back later opens only, cannot tell.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            throw PortOpenError(context + ": locked by another program", OpenFailure{OpenFailure::Kind::InUse, {}});
        }
        break;  // a device that cannot be locked: the claim below still holds
    }
    // Another program's TIOCEXCL is not looked at (TIOCGEXCL): root's open
    // passes it, and the flag can outlive the program that set it (a pseudo
    // terminal keeps it after a holder ended without TIOCNXCL), which would
    // refuse the port for good. A program that really holds the port has it
    // open, and the holder scan after this claim finds it.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        throw SerialError(context + ": cannot claim the port for this program: " + std::strerror(errno));
    }
}

void releaseExclusive(int fd) noexcept { ::ioctl(fd, TIOCNXCL); }

OpenFailure openFailureOf(int err, const std::string& path) {
    OpenFailure failure;
    if (err == EACCES || err == EPERM) {
        failure.kind = OpenFailure::Kind::PermissionDenied;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) failure.group = groupName(st.st_gid);
    } else if (err == EBUSY) {
        failure.kind = OpenFailure::Kind::InUse;
    }
    return failure;
}

std::string inUseText(const PortHolder& holder) {
    return "in use by " + (holder.program.empty() ? std::string("another program") : holder.program) + " (pid " +
           std::to_string(holder.pid) + ")";
}

}  // namespace corvane
