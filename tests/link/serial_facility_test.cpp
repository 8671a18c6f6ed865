// The serial facilities under the link: line reading and hang-up detection on
// a descriptor, port matching by hardware id, the libserialport facility on
// this machine, and the pseudo-terminal facility the other tests stand on.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "link/fd_line_reader.h"
#include "link/fd_writer.h"
#include "link/posix_port_access.h"
#include "link/posix_serial_port.h"
#include "tests/link/link_fixture.h"
#include "link/libserialport_facility.h"
#include "link/port_match.h"
#include "link/wren_interface.h"
#include "tests/support/pty_facility.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_ = fds[0];
        write_ = fds[1];
    }
    ~Pipe() {
        ::close(read_);
        closeWriter();
    }
    int reader() const { return read_; }
    void write(const std::string& data) { ASSERT_EQ(::write(write_, data.data(), data.size()), ssize_t(data.size())); }
    void closeWriter() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

TEST(FdLineReader, HandsOutOneLineAtATimeAndKeepsTheRest) {
    Pipe pipe;
    FdLineReader reader;
    pipe.write("OK\r\nVR=AB\r\rX\r\nTAIL");
    EXPECT_EQ(reader.readLine(pipe.reader(), 5s), "OK\r\n");
    EXPECT_EQ(reader.buffered(), 14u);
    EXPECT_EQ(reader.readLine(pipe.reader(), 5s), "VR=AB\r\rX\r\n");
    // No terminator comes: the time-out hands out what was read.
    EXPECT_EQ(reader.readLine(pipe.reader(), 50ms), "TAIL");
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(reader.readLine(pipe.reader(), 10ms), "");
}

TEST(FdLineReader, LineEndArrivingLaterCompletesTheLine) {
    Pipe pipe;
    FdLineReader reader;
    pipe.write("ST=01\r");
    std::thread late([&] {
        // Once the reader has taken the first part, the line end follows.
        int waiting = 1;
        while (::ioctl(pipe.reader(), FIONREAD, &waiting) == 0 && waiting > 0) std::this_thread::sleep_for(1ms);
        pipe.write("\nAM=02\r\n");
    });
    EXPECT_EQ(reader.readLine(pipe.reader(), 20s), "ST=01\r\n");
    late.join();
    EXPECT_EQ(reader.readLine(pipe.reader(), 20s), "AM=02\r\n");
}

// A descriptor that reports readiness but yields no bytes belongs to a device
// that is gone: that raises instead of waiting for the time-out.
TEST(FdLineReader, EndOfInputRaisesInsteadOfTimingOut) {
    Pipe pipe;
    FdLineReader reader;
    pipe.write("AB");
    pipe.closeWriter();
    EXPECT_THROW(reader.readLine(pipe.reader(), 60s), SerialError);
}

// A descriptor of the pty's slave, as the facilities open a port: read/write, non-blocking.
int openSlave(const PtyPair& pty) {
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + pty.slavePath());
    return fd;
}

// Fills the pty until the slave takes no more: its dongle end never reads.
// The kernel moves bytes on to the dongle end's buffer a little later, which
// makes room again, until that buffer is full too.
void fillUp(int fd) {
    const std::string block(4096, 'x');
    for (int quiet = 0; quiet < 3;) {
        bool took = false;
        while (::write(fd, block.data(), block.size()) > 0) took = true;
        while (::write(fd, "x", 1) > 0) took = true;
        ASSERT_EQ(errno, EAGAIN);
        quiet = took ? 0 : quiet + 1;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(FdWriter, DeviceThatTakesNothingRaisesOnceTheLimitHasPassed) {
    PtyPair pty;
    const int fd = openSlave(pty);
    fillUp(fd);
    // On a thread of its own: a write that waits without its limit is freed by a hang-up, and fails.
    auto write = std::async(std::launch::async, [fd]() -> std::string {
        try {
            writeAllWithin(fd, "BC:VR\r\n", 50ms);
            return "the write did not raise";
        } catch (const SerialError& e) {
            return e.what();
        }
    });
    if (write.wait_for(20s) != std::future_status::ready) {
        pty.closeMaster();
        ADD_FAILURE() << "the write did not end at its limit";
    }
    EXPECT_EQ(write.get(), "write failed: the device took 0 of 7 bytes in 50 ms");
    ::close(fd);
}

// A device that is only slow gets every byte, in order, however many times
// its buffer fills on the way: the limit runs for the whole write.
TEST(FdWriter, DeviceThatKeepsTakingGetsEveryByte) {
    PtyPair pty;
    const int fd = openSlave(pty);
    std::string data;
    for (int i = 0; data.size() < (1u << 20); ++i) data += std::to_string(i) + ",";
    std::thread dongle([&] {
        std::string got;
        while (got.size() < data.size()) {
            std::this_thread::sleep_for(1ms);
            const Bytes chunk = pty.readAvailable();
            if (chunk.empty() && !pty.masterOpen()) break;
            got += chunk;
        }
        EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
    });
    EXPECT_NO_THROW(writeAllWithin(fd, data, 60s));
    dongle.join();
    ::close(fd);
}

TEST(FdWriter, HungUpDeviceRaises) {
    PtyPair pty;
    const int fd = openSlave(pty);
    pty.closeMaster();
    EXPECT_THROW(writeAllWithin(fd, "BC:VR\r\n", 60s), SerialError);
    ::close(fd);
}

// What the system took but the device has not is dropped, when a write times
// out and before a close: a device that stopped reading never gets it later,
// and the close does not wait for it. (A terminal's dongle end keeps what it
// has read ahead, 4 KiB at most; the rest of the system's queue is dropped.)
TEST(PosixSerialPort, OutputTheDeviceHasNotTakenIsDroppedAtATimeOutAndAtTheClose) {
    SerialSettings settings;
    settings.writeTimeout = 100ms;
    {
        SCOPED_TRACE("close");
        PtyPair pty;
        auto port = openPosixPort(pty.slavePath(), settings, *systemPortHolderFinder());
        const std::string queued = std::string(8192, 'q') + "TAIL\r\n";
        port->write(queued);
        port->close();
        const Bytes got = pty.readUntil("TAIL", 300ms);
        EXPECT_EQ(got.find("TAIL"), Bytes::npos);
        EXPECT_LE(got.size(), 4096u);
    }
    {
        SCOPED_TRACE("write time-out");
        PtyPair pty;
        auto port = openPosixPort(pty.slavePath(), settings, *systemPortHolderFinder());
        std::size_t taken = 0;
        try {
            port->write(std::string(1 << 20, 'w'));
            ADD_FAILURE() << "a frame larger than the terminal holds was taken";
        } catch (const IncompleteWriteError& e) {
            taken = std::stoul(std::string(e.what()).substr(std::string("write failed: the device took ").size()));
        }
        EXPECT_GT(taken, 4096u);
        const Bytes got = pty.readUntil("never", 300ms);
        EXPECT_LE(got.size(), 4096u);
        EXPECT_TRUE(port->isOpen());
    }
}

// A frame the system takes none of, behind earlier frames the device has not
// taken yet, drops nothing: the earlier ones were reported written and reach
// the device whole once it reads again.
TEST(PosixSerialPort, WriteTimeOutKeepsEarlierFramesThatWait) {
    PtyPair pty;
    SerialSettings settings;
    settings.writeTimeout = 50ms;
    auto port = openPosixPort(pty.slavePath(), settings, *systemPortHolderFinder());
    std::size_t written = 0;
    bool refused = false;
    // One-byte frames, until the system's queue is full and one is not taken at all.
    while (!refused && written < (8u << 20)) {
        try {
            port->write("x");
            ++written;
        } catch (const IncompleteWriteError& e) {
            FAIL() << "a one-byte frame went out in part: " << e.what();
        } catch (const SerialError&) {
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "the queue took " << written << " bytes";
    ASSERT_GT(written, 4096u);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got < written && std::chrono::steady_clock::now() < deadline) {
        const Bytes more = pty.readAvailable();
        got += more.size();
        if (more.empty()) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, written) << "frames reported written were dropped";
}

// Runs `probe` in a child process as another user than root (whom TIOCEXCL
// does not hold back), or as this one when it is not root; returns its exit code.
int asAnotherUser(const std::function<int()>& probe) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(probe());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Opens `path` and reports how: 0 opened, 16 (EBUSY) refused as in use, other errno values as they are.
int tryOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

TEST(PosixPortAccess, ClaimedPortRefusesOtherOpenersUntilLetGo) {
    PtyPair pty;  // holds a slave descriptor of its own, as another program might
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const int fd = openSlave(pty);
    EXPECT_EQ(asAnotherUser([&] { return tryOpen(pty.slavePath()); }), 0);
    claimExclusive(fd, "claim");
    EXPECT_EQ(asAnotherUser([&] { return tryOpen(pty.slavePath()); }), EBUSY);
    // The kernel would keep the claim while another descriptor stays open: it is let go before the close.
    releaseExclusive(fd);
    ::close(fd);
    EXPECT_EQ(asAnotherUser([&] { return tryOpen(pty.slavePath()); }), 0);
}

// A program that opened the port before and locked it is not overlooked: the
// claim fails as a port in use, until the lock goes.
TEST(PosixPortAccess, PortLockedByAnotherProgramIsInUse) {
    PtyPair pty;
    const int other = openSlave(pty);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const int fd = openSlave(pty);
    try {
        claimExclusive(fd, "could not open port /dev/ttyACM0");
        ADD_FAILURE() << "claimed a port another program has locked";
    } catch (const PortOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "could not open port /dev/ttyACM0: locked by another program");
        EXPECT_EQ(e.failure(), (OpenFailure{OpenFailure::Kind::InUse, ""}));
    }
    ::close(other);
    EXPECT_NO_THROW(claimExclusive(fd, "could not open port /dev/ttyACM0"));
    releaseExclusive(fd);
    ::close(fd);
}

TEST(PosixPortAccess, RefusalsTellPermissionAndInUseApart) {
    PtyPair pty;
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    const group* owner = ::getgrgid(st.st_gid);
    const std::string group = owner != nullptr ? owner->gr_name : std::to_string(st.st_gid);
    using Kind = OpenFailure::Kind;
    const struct {
        int err;
        std::string path;
        OpenFailure failure;
    } cases[] = {
        {EACCES, pty.slavePath(), {Kind::PermissionDenied, group}},
        {EPERM, pty.slavePath(), {Kind::PermissionDenied, group}},
        {EACCES, "/dev/corvane-no-such-port", {Kind::PermissionDenied, ""}},
        {EBUSY, pty.slavePath(), {Kind::InUse, ""}},
        {ENOENT, pty.slavePath(), {Kind::Other, ""}},
        {EIO, pty.slavePath(), {Kind::Other, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(openFailureOf(c.err, c.path), c.failure);
    }
}

// A wait with a limit returns once the limit has passed, and earlier for input or a wake.
TEST(PtyFacility, LimitedWaitEndsAtItsLimitOrBefore) {
    PtyPair pty;
    PtyFacility facility;
    facility.registerPort("ttyACM0", "x", pty.slavePath());
    auto port = facility.open("/dev/ttyACM0", SerialSettings{});
    port->waitForInputFor(20ms);  // nothing comes: it returns all the same
    EXPECT_EQ(port->inputWaiting(), 0u);
    pty.write("OK\r\n");
    port->waitForInputFor(60s);
    EXPECT_EQ(port->inputWaiting(), 4u);
    port->readLine();
    port->wake();
    port->waitForInputFor(60s);
    pty.closeMaster();
    EXPECT_THROW(port->waitForInputFor(60s), SerialError);
}

struct MatchCase {
    std::string title;
    int vid;
    int pid;
    std::optional<std::string> serial;
    std::optional<std::string> product;
    std::optional<std::string> maker;
    std::string hwid;
    bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.title; }

class HardwareIdTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(HardwareIdTest, ComposedTextIsFoundByTheDonglePattern) {
    const MatchCase& c = GetParam();
    const std::string hwid = usbHardwareId(c.vid, c.pid, c.serial, c.product, c.maker);
    EXPECT_EQ(hwid, c.hwid);
    const auto found = matchingPorts({{"ttyUSB9", "n/a"}, {"ttyACM3", hwid}}, WrenInterface::HWID_PATTERN);
    EXPECT_EQ(found.size(), c.matches ? 1u : 0u);
    if (!found.empty()) {
        EXPECT_EQ(found[0].name, "ttyACM3");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareIdTest,
    ::testing::Values(MatchCase{"TagInSerial", 0x0A12, 0x4007, "QTX748A1B2", std::nullopt, std::nullopt,
                                "USB VID:PID=0A12:4007 SER=QTX748A1B2", true},
                      MatchCase{"TagInProductEmptySerialLeftOut", 0x0a12, 0x4007, "", "Brisco QTX748", "Brisco",
                                "USB VID:PID=0A12:4007 PRODUCT=Brisco QTX748 MANUFACTURER=Brisco", true},
                      MatchCase{"TagInProductAfterASerial", 0x0A12, 0x4007, "1234", "QTX748 Audio", std::nullopt,
                                "USB VID:PID=0A12:4007 SER=1234 PRODUCT=QTX748 Audio", true},
                      MatchCase{"RealDongleWithSerialAndProduct", 0x0A12, 0x4007, "QTX748-0001",
                                "Brisco Bluetooth Audio", "Brisco",
                                "USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT=Brisco Bluetooth Audio "
                                "MANUFACTURER=Brisco",
                                true},
                      MatchCase{"NoTag", 0x0A12, 0x4007, "12345", "Dongle", std::nullopt,
                                "USB VID:PID=0A12:4007 SER=12345 PRODUCT=Dongle", false},
                      MatchCase{"OtherProductId", 0x0A12, 0x4008, "QTX748", std::nullopt, std::nullopt,
                                "USB VID:PID=0A12:4008 SER=QTX748", false},
                      MatchCase{"IdsPaddedNothingElse", 0xAB, 0xC, std::nullopt, std::nullopt, std::nullopt,
                                "USB VID:PID=00AB:000C", false},
                      // Adapters of other makers whose owner programmed the dongle's ids and tag into a text.
                      MatchCase{"LookAlikeIdsAndTagInSerial", 0x0403, 0x6001, "0A12:4007QTX748", "FT232R USB UART",
                                "FTDI",
                                "USB VID:PID=0403:6001 SER=0A12:4007QTX748 PRODUCT=FT232R USB UART MANUFACTURER=FTDI",
                                false},
                      MatchCase{"LookAlikeIdsAndTagInProduct", 0x0403, 0x6001, "A5XK3RJT", "0A12:4007 QTX748",
                                std::nullopt, "USB VID:PID=0403:6001 SER=A5XK3RJT PRODUCT=0A12:4007 QTX748", false},
                      MatchCase{"LookAlikeWholeTextInProduct", 0x1A86, 0x7523, std::nullopt,
                                "USB VID:PID=0A12:4007 SER=QTX748", std::nullopt,
                                "USB VID:PID=1A86:7523 PRODUCT=USB VID:PID=0A12:4007 SER=QTX748", false},
                      MatchCase{"DongleIdsTagOnlyInMaker", 0x0A12, 0x4007, "12345", "Dongle", "QTX748",
                                "USB VID:PID=0A12:4007 SER=12345 PRODUCT=Dongle MANUFACTURER=QTX748", false},
                      MatchCase{"DongleIdsTagInsideAnotherWord", 0x0A12, 0x4007, "12345", "QTX7480", std::nullopt,
                                "USB VID:PID=0A12:4007 SER=12345 PRODUCT=QTX7480", false}),
    [](const auto& info) { return info.param.title; });

TEST(PortMatch, SearchesAnywhereKeepsOrderAndCountsLetterCase) {
    const std::vector<PortInfo> ports{{"a", "x 0A12:4007 y QTX748"},
                                      {"b", "QTX748 then 0A12:4007"},
                                      {"c", "0a12:4007 QTX748"},
                                      {"d", "0A12:4007QTX748-2"},
                                      {"e", "0A12:4007 qtx748"}};
    const auto found = matchingPorts(ports, "0A12:4007.*QTX748");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "a");
    EXPECT_EQ(found[1].name, "d");
    EXPECT_THROW(matchingPorts(ports, "(unclosed"), SerialError);

    // A matcher kept between calls follows the pattern it is given.
    PortMatcher matcher;
    const auto names = [&](const std::string& pattern) {
        std::string text;
        for (const PortInfo& p : matcher.matching(ports, pattern)) text += p.name;
        return text;
    };
    EXPECT_EQ(names("0A12:4007.*QTX748"), "ad");
    EXPECT_EQ(names("^QTX748"), "b");
    EXPECT_THROW(names("(unclosed"), SerialError);
    EXPECT_EQ(names("0A12:4007.*QTX748"), "ad");
    EXPECT_EQ(names("0a12"), "c");
}

TEST(LibSerialportFacility, ListsOnlyMatchingPortsAndReportsOpenFailures) {
    LibSerialportFacility facility;
    for (const PortInfo& port : facility.listPorts(WrenInterface::HWID_PATTERN)) {
        EXPECT_EQ(port.name.find('/'), std::string::npos) << port.name;
        EXPECT_NE(port.hwid.find("0A12:4007"), std::string::npos) << port.hwid;
    }
    try {
        facility.open("/dev/corvane-no-such-port", SerialSettings{});
        ADD_FAILURE() << "opened a missing port";
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("could not open port /dev/corvane-no-such-port: ", 0), 0u) << e.what();
    }
}

// The descriptors of `path` this process holds, and whether each is close-on-exec.
std::vector<bool> closeOnExecOf(const std::string& path) {
    std::vector<bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
        const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        if (flags >= 0) found.push_back((flags & FD_CLOEXEC) != 0);
    }
    return found;
}

// The port is opened on a descriptor of its own, which a program Corvane
// starts does not inherit, and configured raw at the dongle's speed.
TEST(LibSerialportFacility, OpensThePortCloseOnExecAndRaw) {
    PtyPair pty;  // its own slave descriptor is close-on-exec
    LibSerialportFacility facility;
    SerialSettings settings;
    settings.readTimeout = 5s;
    auto port = facility.open(pty.slavePath(), settings);
    const std::vector<bool> cloexec = closeOnExecOf(pty.slavePath());
    EXPECT_EQ(cloexec, std::vector<bool>(2, true));

    termios tio{};
    const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), B921600);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    pty.write("OK\r\n");
    EXPECT_EQ(port->readLine(), "OK\r\n");
}

TEST(PtyFacility, OpensTheRegisteredSlaveAndCarriesBytesBothWays) {
    PtyPair pty;
    PtyFacility facility;
    facility.registerPort("ttyACM0", "USB VID:PID=0A12:4007 SER=QTX748", pty.slavePath());
    facility.registerPort("ttyS0", "n/a", "/dev/null");
    const auto listed = facility.listPorts(WrenInterface::HWID_PATTERN);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "ttyACM0");

    SerialSettings settings;
    settings.readTimeout = 5s;
    auto port = facility.open("/dev/ttyACM0", settings);
    ASSERT_TRUE(port->isOpen());
    pty.write("VR=AB1\r\nOK\r\n");
    EXPECT_EQ(port->readLine(), "VR=AB1\r\n");
    EXPECT_EQ(port->inputWaiting(), 4u);
    EXPECT_EQ(port->readLine(), "OK\r\n");
    port->write("BC:VR\r\n");
    EXPECT_EQ(pty.readUntil("\r\n", 20s), "BC:VR\r\n");
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_THROW(port->readLine(), SerialError);
}

// Unplugging (the master closed) makes every operation on the port raise,
// a read under way included, however long its time-out.
TEST(PtyFacility, HungUpPortRaisesFromPollReadAndWrite) {
    PtyPair pty;
    PtyFacility facility;
    facility.registerPort("ttyACM0", "x", pty.slavePath());
    SerialSettings settings;
    settings.readTimeout = 60s;
    auto port = facility.open("/dev/ttyACM0", settings);
    pty.closeMaster();
    EXPECT_THROW(port->inputWaiting(), SerialError);
    EXPECT_THROW(port->readLine(), SerialError);
    EXPECT_THROW(port->write("BC:VR\r\n"), SerialError);
    EXPECT_NO_THROW(port->close());
}

// The wait for input on a port: what ends it, and how. Each case acts on the
// dongle's side or on the port while the wait runs on a thread of its own (or
// before it begins: a wake and input are kept for the wait either way).
struct WaitCase {
    std::string title;
    std::function<void(PtyPair&, SerialPort&)> before;  // before the wait begins
    std::function<void(PtyPair&, SerialPort&)> during;  // a little after it began
    enum { Returns, Raises, Blocks } outcome;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.title; }

class PtyWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PtyWaitTest, EndsWithInputAWakeOrAHangUpAndOnlyThen) {
    const WaitCase& c = GetParam();
    PtyPair pty;
    PtyFacility facility;
    facility.registerPort("ttyACM0", "x", pty.slavePath());
    SerialSettings settings;
    settings.readTimeout = 5s;
    auto port = facility.open("/dev/ttyACM0", settings);
    if (c.before) c.before(pty, *port);

    std::atomic<int> ended{0};  // 1 returned, 2 raised
    std::thread waiter([&] {
        try {
            port->waitForInput();
            ended = 1;
        } catch (const SerialError&) {
            ended = 2;
        }
    });
    if (c.during) {
        std::this_thread::sleep_for(50ms);
        c.during(pty, *port);
    }
    if (c.outcome == WaitCase::Blocks) {
        // Nothing comes: the wait must not return on its own.
        EXPECT_FALSE(waitUntil([&] { return ended != 0; }, 300ms));
    } else {
        EXPECT_TRUE(waitUntil([&] { return ended != 0; }));
        EXPECT_EQ(ended, c.outcome == WaitCase::Raises ? 2 : 1);
    }
    pty.closeMaster();  // lets a wait that did not end go, also where a wake does not
    waiter.join();
}

const auto sendByte = [](PtyPair& pty, SerialPort&) { pty.write("O"); };
const auto wake = [](PtyPair&, SerialPort& port) { port.wake(); };
const auto hangUp = [](PtyPair& pty, SerialPort&) { pty.closeMaster(); };

INSTANTIATE_TEST_SUITE_P(
    Cases, PtyWaitTest,
    ::testing::Values(
        WaitCase{"NothingComes", nullptr, nullptr, WaitCase::Blocks},
        WaitCase{"ByteArrives", nullptr, sendByte, WaitCase::Returns},
        WaitCase{"ByteAlreadyThere", sendByte, nullptr, WaitCase::Returns},
        // The reader took two lines at once and handed out one: the other waits in the port.
        WaitCase{"LineLeftInTheReader",
                 [](PtyPair& pty, SerialPort& port) {
                     pty.write("OK\r\nST=01\r\n");
                     ASSERT_EQ(port.readLine(), "OK\r\n");
                 },
                 nullptr, WaitCase::Returns},
        WaitCase{"WokenDuring", nullptr, wake, WaitCase::Returns},
        WaitCase{"WokenBefore", wake, nullptr, WaitCase::Returns},
        // One wake ends one wait.
        WaitCase{"WakeTakenByAnEarlierWait",
                 [](PtyPair&, SerialPort& port) {
                     port.wake();
                     port.wake();
                     port.waitForInputFor(20s);  // at once, unless the wakes are lost
                 },
                 nullptr, WaitCase::Blocks},
        WaitCase{"HangUpDuring", nullptr, hangUp, WaitCase::Raises},
        WaitCase{"HangUpBefore", hangUp, nullptr, WaitCase::Raises}),
    [](const auto& info) { return info.param.title; });

}  // namespace
}  // namespace corvane::test
