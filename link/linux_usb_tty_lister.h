#pragma once
// The USB serial ports of a Linux system, found where only they can be: the
// entries of /sys/class/tty whose device hangs below a USB device.
//
// Each port is listed as libserialport lists it, name and hardware-id text
// alike, and in the same order (that of the directory), so that whatever a
// pattern on USB ids finds here it finds there too. Ports of other kinds
// (built-in UARTs, Bluetooth, consoles and terminals) are not listed: they
// have no USB ids to match.
//
// A listing reads the directory once. An entry is looked at more closely only
// when it is new: a link that leads elsewhere than to a USB device is
// remembered as such, by its name and its inode number, which sysfs gives to
// no other entry soon after. A link to a USB device is followed again, and
// its device's attributes read again, at every listing. A listing that finds
// what the one before found allocates nothing: it runs once a second in a
// program that otherwise sleeps, where every page it touches counts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "link/port_lister.h"

namespace corvane {

class LinuxUsbTtyLister : public PortLister {
public:
    // `ttyClass`: the directory of tty entries; another one in tests.
    explicit LinuxUsbTtyLister(std::filesystem::path ttyClass = "/sys/class/tty");

    // Raises SerialError "could not list serial ports: " and the system's
    // reason when the directory cannot be read, as libserialport does.
    std::vector<PortInfo> list() override;

private:
    struct Remembered {
        std::string name;
        std::uint64_t inode = 0;
    };

    std::filesystem::path ttyClass_;
    // The links that lead to no USB device, in the directory's order, as the
    // last listing found them; and the same being filled by this listing.
    std::vector<Remembered> notUsb_;
    std::vector<Remembered> stillNotUsb_;
    std::vector<char> buffer_;  // the directory's entries, as the system hands them out
};

}  // namespace corvane
