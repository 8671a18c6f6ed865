// The Linux listing of USB serial ports (LinuxUsbTtyLister) on small fake
// sysfs trees: which entries it lists, with which hardware-id texts, as the
// entries come and go; and, where this process may make a mount namespace of
// its own, that libserialport's full listing of the same tree, bound over
// /sys/class/tty with its device nodes over /dev, finds exactly the same ports
// for patterns on USB ids.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/libserialport_facility.h"
#include "link/linux_usb_tty_lister.h"
#include "link/wren_interface.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

const std::string HOST = "pci0000:00/0000:00:14.0/usb1";

struct UsbAttributes {
    std::string vid;
    std::string pid;
    std::optional<std::string> serial;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
};

// A directory laid out as /sys/class/tty is: one link per tty into a device
// tree (kept in ".devices", as the end-to-end tests keep theirs), each tty's
// directory with a "device" link to the device that provides it, and USB
// devices with their attribute files. Beside it, the /dev of the tree: a node
// (an empty file) for each tty, as a system has one for each tty it lists
// (libserialport 0.1.2 resolves every port's node, and fails the whole
// listing for a tty without one).
class FakeTtyClass {
public:
    FakeTtyClass() {
        std::string pattern = (fs::temp_directory_path() / "corvane-tty-class-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base_ = pattern;
        root_ = base_ / "tty";
        dev_ = base_ / "dev";
        fs::create_directory(root_);
        fs::create_directory(dev_);
    }
    ~FakeTtyClass() {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    FakeTtyClass(const FakeTtyClass&) = delete;
    FakeTtyClass& operator=(const FakeTtyClass&) = delete;

    // The tty class directory, and the directory of the ttys' nodes.
    const fs::path& root() const { return root_; }
    const fs::path& dev() const { return dev_; }

    // A USB device at `device` (below ".devices") with its attribute files.
    void usbDevice(const std::string& device, const UsbAttributes& a, const std::string& devnum = "7") {
        const fs::path dir = devices() / device;
        fs::create_directories(dir);
        write(dir / "busnum", "1\n");
        write(dir / "devnum", devnum + "\n");
        write(dir / "idVendor", a.vid + "\n");
        write(dir / "idProduct", a.pid + "\n");
        if (a.serial) write(dir / "serial", *a.serial + "\n");
        if (a.product) write(dir / "product", *a.product + "\n");
        if (a.manufacturer) write(dir / "manufacturer", *a.manufacturer + "\n");
    }

    // The tty `name` at `ttyDir` (below ".devices"), with a "device" link to
    // `deviceLink` unless that is empty, and its class link. The link is made
    // under another name and renamed into place, as a new entry, never one
    // that had the same inode before.
    void tty(const std::string& name, const std::string& ttyDir, const std::string& deviceLink) {
        const fs::path dir = devices() / ttyDir;
        fs::create_directories(dir);
        if (!deviceLink.empty()) fs::create_directory_symlink(deviceLink, dir / "device");
        const fs::path fresh = root_ / (name + ".new");
        fs::create_directory_symlink(fs::path(".devices") / ttyDir, fresh);
        fs::rename(fresh, root_ / name);
        write(dev_ / name, "");
    }

    // An entry of the older layout: a directory with a "device" link to the
    // device `deviceLink` (below ".devices") unless that is empty.
    void directoryEntry(const std::string& name, const std::string& deviceLink) {
        fs::create_directories(root_ / name);
        if (!deviceLink.empty()) {
            fs::create_directories(devices() / deviceLink);
            fs::create_directory_symlink(fs::path("..") / ".devices" / deviceLink, root_ / name / "device");
        }
        write(dev_ / name, "");
    }

    void unplug(const std::string& name) {
        fs::remove(root_ / name);
        fs::remove(dev_ / name);
    }

private:
    fs::path devices() const { return root_ / ".devices"; }

    static void write(const fs::path& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
    }

    fs::path base_;
    fs::path root_;
    fs::path dev_;
};

// One kind of entry, as the fake tree holds it, and what the listing makes of
// it: the hardware-id text, or nothing when the entry is not listed.
struct EntryCase {
    const char* what;
    std::string name;
    std::function<void(FakeTtyClass&, const std::string&)> make;
    std::optional<std::string> hwid;
};

const std::vector<EntryCase>& entryCases() {
    static const std::vector<EntryCase> cases{
        {"USB ACM port (the dongle)", "ttyACM0",
         [](FakeTtyClass& t, const std::string& name) {
             t.usbDevice(HOST + "/1-2", {"0a12", "4007", "QTX748-0001", "Brisco Bluetooth Audio", "Brisco"});
             t.tty(name, HOST + "/1-2/1-2:1.0/tty/" + name, "../../../1-2:1.0");
         },
         "USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT=Brisco Bluetooth Audio MANUFACTURER=Brisco"},
        // A usb-serial port: the tty hangs below a port device below the interface.
        {"USB serial converter without serial number or maker", "ttyUSB0",
         [](FakeTtyClass& t, const std::string& name) {
             t.usbDevice(HOST + "/1-3", {"1a86", "7523", std::nullopt, "USB Serial", std::nullopt}, "9");
             t.tty(name, HOST + "/1-3/1-3:1.0/" + name + "/tty/" + name, "../../../" + name);
         },
         "USB VID:PID=1A86:7523 PRODUCT=USB Serial"},
        {"USB port of the older layout (a directory)", "ttyACM5",
         [](FakeTtyClass& t, const std::string& name) {
             t.usbDevice(HOST + "/1-5", {"0a12", "4007", "QTX748-0002", "Brisco Bluetooth Audio", "Brisco"}, "11");
             t.directoryEntry(name, HOST + "/1-5/1-5:1.0");
         },
         "USB VID:PID=0A12:4007 SER=QTX748-0002 PRODUCT=Brisco Bluetooth Audio MANUFACTURER=Brisco"},
        // Below a USB device, but without a device link: no ids can be read.
        {"USB tty without a device link", "ttyACM1",
         [](FakeTtyClass& t, const std::string& name) { t.tty(name, HOST + "/1-4/1-4:1.0/tty/" + name, ""); },
         "n/a"},
        {"built-in serial port", "ttyS0",
         [](FakeTtyClass& t, const std::string& name) { t.tty(name, "pnp0/00:01/tty/" + name, "../../../00:01"); },
         std::nullopt},
        {"pseudo-terminal multiplexer", "ptmx",
         [](FakeTtyClass& t, const std::string& name) { t.tty(name, "virtual/tty/" + name, ""); }, std::nullopt},
        {"directory without a device link", "ttyprintk",
         [](FakeTtyClass& t, const std::string& name) { t.directoryEntry(name, ""); }, std::nullopt},
    };
    return cases;
}

void makeAll(FakeTtyClass& tree) {
    for (const EntryCase& c : entryCases()) c.make(tree, c.name);
}

std::map<std::string, std::string> byName(const std::vector<PortInfo>& ports) {
    std::map<std::string, std::string> found;
    for (const PortInfo& p : ports) found.emplace(p.name, p.hwid);
    return found;
}

TEST(LinuxUsbTtyLister, ListsTheTtysBelowUsbDevicesWithTheirIds) {
    FakeTtyClass tree;
    makeAll(tree);
    LinuxUsbTtyLister lister(tree.root());
    // Twice: the second listing goes by what the first one learnt.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("listing " + std::to_string(pass));
        const std::vector<PortInfo> ports = lister.list();
        const auto found = byName(ports);
        EXPECT_EQ(found.size(), ports.size()) << "a port listed twice";
        for (const EntryCase& c : entryCases()) {
            SCOPED_TRACE(c.what);
            const auto it = found.find(c.name);
            EXPECT_EQ(it == found.end() ? std::nullopt : std::optional<std::string>(it->second), c.hwid);
        }
    }
}

TEST(LinuxUsbTtyLister, FollowsPortsThatComeGoAndChange) {
    FakeTtyClass tree;
    makeAll(tree);
    LinuxUsbTtyLister lister(tree.root());
    ASSERT_EQ(byName(lister.list()).count("ttyACM0"), 1u);

    // Unplugged, and another dongle plugged in under the same name.
    tree.unplug("ttyACM0");
    EXPECT_EQ(byName(lister.list()).count("ttyACM0"), 0u);
    tree.usbDevice(HOST + "/1-6", {"0a12", "4007", "QTX748-0009", "Brisco Bluetooth Audio", "Brisco"}, "12");
    tree.tty("ttyACM0", HOST + "/1-6/1-6:1.0/tty/ttyACM0", "../../../1-6:1.0");
    EXPECT_EQ(byName(lister.list())["ttyACM0"],
              "USB VID:PID=0A12:4007 SER=QTX748-0009 PRODUCT=Brisco Bluetooth Audio MANUFACTURER=Brisco");

    // A name first seen as a built-in port, then as a new entry below a USB device.
    tree.usbDevice(HOST + "/1-7", {"0a12", "4007", "QTX748-0010", std::nullopt, std::nullopt}, "13");
    tree.tty("ttyS0", HOST + "/1-7/1-7:1.0/tty/ttyS0", "../../../1-7:1.0");
    EXPECT_EQ(byName(lister.list())["ttyS0"], "USB VID:PID=0A12:4007 SER=QTX748-0010");

    // A port's device whose attributes change between listings is read anew.
    tree.usbDevice(HOST + "/1-3", {"1a86", "7523", "77", "USB Serial", "QinHeng"}, "9");
    EXPECT_EQ(byName(lister.list())["ttyUSB0"], "USB VID:PID=1A86:7523 SER=77 PRODUCT=USB Serial MANUFACTURER=QinHeng");
}

// Another maker's USB serial adapter whose (programmable) serial number and
// product text carry the dongle's ids and model tag is not taken for the
// dongle; the dongle beside it is.
TEST(LinuxUsbTtyLister, AnAdapterCarryingTheDonglesTextsIsNoDongle) {
    FakeTtyClass tree;
    tree.usbDevice(HOST + "/1-2", {"0a12", "4007", "QTX748-0001", "Brisco Bluetooth Audio", "Brisco"});
    tree.tty("ttyACM0", HOST + "/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0");
    tree.usbDevice(HOST + "/1-3", {"0403", "6001", "0A12:4007QTX748", "0A12:4007 QTX748", "FTDI"}, "9");
    tree.tty("ttyUSB0", HOST + "/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    LibSerialportFacility facility(std::make_unique<LinuxUsbTtyLister>(tree.root()));
    const std::vector<PortInfo> dongles = facility.listPorts(WrenInterface::HWID_PATTERN);
    ASSERT_EQ(dongles.size(), 1u);
    EXPECT_EQ(dongles[0].name, "ttyACM0");
    EXPECT_EQ(byName(facility.listPorts("^USB VID:PID=0403:6001 ")).count("ttyUSB0"), 1u) << "the adapter is listed";
}

TEST(LinuxUsbTtyLister, RaisesWhenTheDirectoryCannotBeRead) {
    FakeTtyClass tree;
    LinuxUsbTtyLister lister(tree.root() / "missing");
    try {
        lister.list();
        ADD_FAILURE() << "listed a missing directory";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "could not list serial ports: No such file or directory");
    }
}

// ---- against libserialport, in a mount namespace of a child process ----

// Patterns that only a USB port's hardware-id text can match.
const std::vector<std::string>& usbPatterns() {
    static const std::vector<std::string> patterns{WrenInterface::HWID_PATTERN, "USB VID:PID=", "^n/a$"};
    return patterns;
}

// One line per port listed, "<name> = <hwid>", or "error: <text>".
std::string describe(SerialFacility& facility, const std::string& pattern) {
    try {
        std::string text;
        for (const PortInfo& p : facility.listPorts(pattern)) text += p.name + " = " + p.hwid + "\n";
        return text;
    } catch (const SerialError& e) {
        return std::string("error: ") + e.what() + "\n";
    }
}

constexpr int CANNOT = 77;  // the child cannot make its namespace

// In a child process with a mount namespace of its own, `tree` bound over
// /sys/class/tty and its nodes over /dev: for each pattern, libserialport's listing and the narrowed
// listing of the default directory, then both again with /sys/class hidden.
// Returns the child's report, or nothing when it could not make its
// namespace (`why` then says why).
std::optional<std::string> listInNamespace(const FakeTtyClass& tree, std::string& why) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        const auto send = [&](int code) {
            const char* p = report.data();
            std::size_t left = report.size();
            while (left > 0) {
                const ssize_t n = ::write(fds[1], p, left);
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            report = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            send(CANNOT);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(tree.root().c_str(), "/sys/class/tty", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(tree.dev().c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) {
            report = std::string("cannot bind a tree over /sys/class/tty and /dev: ") + std::strerror(errno);
            send(CANNOT);
        }
        const auto both = [&](const std::string& title) {
            LibSerialportFacility full(libserialportLister());
            LibSerialportFacility narrowed(std::make_unique<LinuxUsbTtyLister>());
            for (const std::string& pattern : usbPatterns()) {
                report += "== " + title + ", pattern " + pattern + ", full\n" + describe(full, pattern);
                report += "== " + title + ", pattern " + pattern + ", narrowed\n" + describe(narrowed, pattern);
            }
        };
        both("fake tree");
        if (::mount("tmpfs", "/sys/class", "tmpfs", 0, nullptr) != 0) {
            report += std::string("cannot hide /sys/class: ") + std::strerror(errno) + "\n";
            send(1);
        }
        both("no tty directory");
        send(0);
    }
    ::close(fds[1]);
    std::string report;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(fds[0]);
            throw std::runtime_error("the listing child did not finish within 20 s; so far:\n" + report);
        }
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT) {
        why = report;
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the listing child failed (status " + std::to_string(status) + "):\n" + report);
    }
    return report;
}

// The report's sections, "<title>, pattern <p>, full|narrowed" -> lines.
std::map<std::string, std::string> sections(const std::string& report) {
    std::map<std::string, std::string> out;
    std::string current;
    std::size_t at = 0;
    while (at < report.size()) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? report.size() : end + 1;
        if (line.rfind("== ", 0) == 0) {
            current = line.substr(3);
            out[current];
        } else {
            out[current] += line + "\n";
        }
    }
    return out;
}

TEST(LinuxUsbTtyLister, FindsWhatLibserialportFindsForUsbPatterns) {
    FakeTtyClass tree;
    makeAll(tree);
    std::string why;
    const std::optional<std::string> report = listInNamespace(tree, why);
    if (!report) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
        GTEST_SKIP() << why << " (needs root and mount namespaces)";
    }
    const auto found = sections(*report);
    for (const std::string title : {"fake tree", "no tty directory"}) {
        for (const std::string& pattern : usbPatterns()) {
            SCOPED_TRACE(title + ", pattern " + pattern);
            const std::string key = title + ", pattern " + pattern;
            ASSERT_EQ(found.count(key + ", full"), 1u) << *report;
            ASSERT_EQ(found.count(key + ", narrowed"), 1u) << *report;
            // Order included: the first of two dongles is the one opened.
            EXPECT_EQ(found.at(key + ", narrowed"), found.at(key + ", full"));
        }
    }
    // The comparison found something to compare: both dongles, and the error.
    const std::string dongles = found.at("fake tree, pattern " + std::string(WrenInterface::HWID_PATTERN) + ", full");
    EXPECT_NE(dongles.find("ttyACM0 = "), std::string::npos) << dongles;
    EXPECT_NE(dongles.find("ttyACM5 = "), std::string::npos) << dongles;
    EXPECT_EQ(found.at("no tty directory, pattern USB VID:PID=, full").rfind("error: could not list serial ports", 0),
              0u);
}

}  // namespace
}  // namespace corvane::test
