#include "tests/support/pty_facility.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "link/fd_input_wait.h"
#include "link/fd_line_reader.h"
#include "link/fd_writer.h"
#include "link/posix_port_access.h"
#include "link/port_match.h"

namespace corvane::test {
namespace {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

speed_t speedOf(int baudRate) {
    switch (baudRate) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            throw SerialError("unsupported baud rate " + std::to_string(baudRate));
    }
}

tcflag_t dataBitsOf(int bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            throw SerialError("unsupported data bits " + std::to_string(bits));
    }
}

void configure(int fd, const SerialSettings& settings) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw SerialError(errnoText("tcgetattr failed", errno));
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= dataBitsOf(settings.dataBits) | CLOCAL | CREAD;
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    } else if (settings.stopBits != 1) {
        throw SerialError("unsupported stop bits " + std::to_string(settings.stopBits));
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // A pty carries no line speed; one that refuses the requested one keeps its own.
    const speed_t speed = speedOf(settings.baudRate);
    if (::cfsetspeed(&tio, speed) != 0) {
        termios current{};
        ::tcgetattr(fd, &current);
        ::cfsetispeed(&tio, ::cfgetispeed(&current));
        ::cfsetospeed(&tio, ::cfgetospeed(&current));
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw SerialError(errnoText("tcsetattr failed", errno));
}

class PtyPort : public SerialPort {
public:
    PtyPort(int fd, const SerialSettings& settings)
        : fd_(fd), readTimeout_(settings.readTimeout), writeTimeout_(settings.writeTimeout) {}
    ~PtyPort() override {
        if (!open_) return;
        releaseExclusive(fd_);
        ::close(fd_);
    }

    bool isOpen() const override { return open_; }

    std::size_t inputWaiting() override {
        requireOpen();
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0)
            throw SerialError(errnoText("could not read input buffer size", errno));
        return static_cast<std::size_t>(waiting) + reader_.buffered();
    }

    void waitForInput() override { waitWithin(std::nullopt); }

    void waitForInputFor(std::chrono::milliseconds limit) override { waitWithin(limit); }

    void wake() override { wait_.wake(); }

    Bytes readLine() override {
        requireOpen();
        return reader_.readLine(fd_, readTimeout_);
    }

    void write(const Bytes& data) override {
        requireOpen();
        writeAllWithin(fd_, data, writeTimeout_);
    }

    void close() override {
        if (!open_.exchange(false)) return;
        releaseExclusive(fd_);
        if (::close(fd_) != 0) throw SerialError(errnoText("close failed", errno));
    }

private:
    void requireOpen() const {
        if (!open_) throw SerialError("port not open");
    }

    void waitWithin(std::optional<std::chrono::milliseconds> limit) {
        requireOpen();
        if (reader_.buffered() > 0) return;
        if (wait_.wait(fd_, limit) == FdInputWait::Outcome::HungUp) {
            inputWaiting();  // raises once the tty has hung up
            throw SerialError("device disconnected");
        }
    }

    const int fd_;
    const std::chrono::milliseconds readTimeout_;
    const std::chrono::milliseconds writeTimeout_;
    std::atomic<bool> open_{true};
    FdLineReader reader_;
    FdInputWait wait_;
};

}  // namespace

void PtyFacility::registerPort(const std::string& name, const std::string& hwid, const std::string& slavePath) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const Entry& e) { return e.name == name; });
    if (it != ports_.end()) {
        *it = Entry{name, hwid, slavePath};
    } else {
        ports_.push_back(Entry{name, hwid, slavePath});
    }
}

void PtyFacility::unregisterPort(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(ports_, [&](const Entry& e) { return e.name == name; });
}

void PtyFacility::clearPorts() {
    std::lock_guard<std::mutex> guard(mutex_);
    ports_.clear();
}

void PtyFacility::setListError(std::optional<std::string> message) {
    std::lock_guard<std::mutex> guard(mutex_);
    listError_ = std::move(message);
}

void PtyFacility::setOpenErrno(std::optional<int> err) {
    std::lock_guard<std::mutex> guard(mutex_);
    openErrno_ = err;
}

std::vector<std::string> PtyFacility::openedPaths() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return openedPaths_;
}

std::optional<SerialSettings> PtyFacility::lastSettings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastSettings_;
}

std::size_t PtyFacility::listCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return listCalls_;
}

std::vector<PortInfo> PtyFacility::listPorts(const std::string& pattern) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++listCalls_;
    if (listError_) throw SerialError(*listError_);
    std::vector<PortInfo> all;
    for (const Entry& e : ports_) all.push_back(PortInfo{e.name, e.hwid});
    return matchingPorts(all, pattern);
}

std::unique_ptr<SerialPort> PtyFacility::open(const std::string& path, const SerialSettings& settings) {
    std::string target = path;
    std::optional<int> refusal;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        openedPaths_.push_back(path);
        lastSettings_ = settings;
        for (const Entry& e : ports_) {
            if (path == "/dev/" + e.name || path == e.name) {
                target = e.slavePath;
                break;
            }
        }
        refusal = openErrno_;
    }
    if (refusal) {
        throw PortOpenError(errnoText("could not open port " + path, *refusal), openFailureOf(*refusal, target));
    }
    // Non-blocking, as libserialport opens a port: a write waits only as long as its limit.
    const int fd = ::open(target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        throw PortOpenError(errnoText("could not open port " + path, err), openFailureOf(err, target));
    }
    try {
        configure(fd, settings);
        claimExclusive(fd, "could not open port " + path);
        return std::make_unique<PtyPort>(fd, settings);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace corvane::test
