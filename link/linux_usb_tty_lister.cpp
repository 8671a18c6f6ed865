#include "link/linux_usb_tty_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/usb_hardware_id.h"

namespace corvane {
namespace {

// The target of the link `path` (relative to `dirFd`), or nothing when it
// cannot be read or does not fit libserialport's buffer.
std::optional<std::string> linkTarget(int dirFd, const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(dirFd, path.c_str(), target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) - 1) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

// Whether a tty's device path is that of a USB port: a virtual device is no
// port at all, and a Bluetooth port counts as one even below a USB adapter.
// (A serial8250 UART, which libserialport probes before listing, sits below a
// platform device, never below a USB one.)
bool leadsToUsb(const std::string& target) {
    return target.find("virtual") == std::string::npos && target.find("bluetooth") == std::string::npos &&
           target.find("usb") != std::string::npos;
}

// Up to 127 bytes from the start of the file `path`, which is what a
// 128-byte fgets() or a short fscanf() sees of an attribute; nothing when it
// cannot be opened.
std::optional<std::string> readHead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[127];
    std::size_t used = 0;
    while (used < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + used, sizeof buffer - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return std::string(buffer, used);
}

// A text attribute read as libserialport reads it: the first line, without
// its line end, up to a NUL byte; nothing when the file cannot be opened or is
// empty.
std::optional<std::string> textAttribute(const std::string& path) {
    std::optional<std::string> head = readHead(path);
    if (!head || head->empty()) return std::nullopt;
    std::string text = head->substr(0, head->find('\n') == std::string::npos ? head->size() : head->find('\n') + 1);
    text.resize(std::strlen(text.c_str()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A number attribute read with the scanf `format` (one conversion).
template <typename T>
std::optional<T> numberAttribute(const std::string& path, const char* format) {
    const std::optional<std::string> head = readHead(path);
    T value{};
    if (!head || std::sscanf(head->c_str(), format, &value) != 1) return std::nullopt;
    return value;
}

// The hardware-id text of the USB port whose tty entry is `entry`: the USB
// device is the nearest of the five directories above the tty's device whose
// bus number, device number, vendor id and product id all read; "n/a" when
// there is none.
std::string usbPortHardwareId(const std::string& entry) {
    std::string up = entry + "/device/";
    for (int level = 0; level < 5; ++level) {
        up += "../";
        if (!numberAttribute<int>(up + "busnum", "%d") || !numberAttribute<int>(up + "devnum", "%d")) continue;
        const auto vid = numberAttribute<unsigned>(up + "idVendor", "%4x");
        if (!vid) continue;
        const auto pid = numberAttribute<unsigned>(up + "idProduct", "%4x");
        if (!pid) continue;
        return usbHardwareId(static_cast<int>(*vid), static_cast<int>(*pid), textAttribute(up + "serial"),
                             textAttribute(up + "product"), textAttribute(up + "manufacturer"));
    }
    return "n/a";
}

// Closes a descriptor when it goes.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

}  // namespace

LinuxUsbTtyLister::LinuxUsbTtyLister(std::filesystem::path ttyClass) : ttyClass_(std::move(ttyClass)) {}

std::vector<PortInfo> LinuxUsbTtyLister::list() {
    const int dirFd = ::open(ttyClass_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) throw SerialError(std::string("could not list serial ports: ") + std::strerror(errno));
    const FdCloser closer(dirFd);
    if (buffer_.empty()) buffer_.resize(32 * 1024);

    // The last listing's entries come again in the same order, as a rule.
    std::size_t next = 0;
    const auto remembered = [&](std::string_view name, std::uint64_t inode) {
        if (next < notUsb_.size() && notUsb_[next].inode == inode && notUsb_[next].name == name) {
            ++next;
            return true;
        }
        for (std::size_t i = 0; i < notUsb_.size(); ++i) {
            if (notUsb_[i].inode == inode && notUsb_[i].name == name) {
                next = i + 1;
                return true;
            }
        }
        return false;
    };

    stillNotUsb_.clear();
    std::vector<PortInfo> ports;
    for (;;) {
        const ssize_t got = ::getdents64(dirFd, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or an error, which ends a listing as the end does
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            // The directory itself and its parent are no ttys.
            if (name == "." || name == "..") continue;
            bool isLink = entry->d_type == DT_LNK;
            std::uint64_t inode = entry->d_ino;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
                isLink = S_ISLNK(status.st_mode);
                inode = status.st_ino;
            }
            std::optional<std::string> target;
            if (isLink) {
                if (remembered(name, inode)) {
                    stillNotUsb_.push_back(Remembered{std::string(name), inode});
                    continue;
                }
                target = linkTarget(dirFd, entry->d_name);
            } else {
                // An entry of the older layout: a directory with a link to its device.
                target = linkTarget(dirFd, std::string(name) + "/device");
            }
            if (!target) continue;
            if (!leadsToUsb(*target)) {
                if (isLink) stillNotUsb_.push_back(Remembered{std::string(name), inode});
                continue;
            }
            std::string entryPath = ttyClass_.string() + "/" + std::string(name);
            ports.push_back(PortInfo{std::string(name), usbPortHardwareId(entryPath)});
        }
    }
    std::swap(notUsb_, stillNotUsb_);
    return ports;
}

}  // namespace corvane
