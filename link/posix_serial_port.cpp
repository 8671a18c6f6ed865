#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "link/fd_input_wait.h"
#include "link/fd_line_reader.h"
#include "link/fd_writer.h"
#include "link/posix_port_access.h"

namespace corvane {
namespace {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

speed_t speedOf(int baudRate, const std::string& context) {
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
#ifdef B230400
        case 230400:
            return B230400;
#endif
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
        default:
            throw SerialError(context + ": unsupported baud rate " + std::to_string(baudRate));
    }
}

tcflag_t dataBitsOf(int bits, const std::string& context) {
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
            throw SerialError(context + ": unsupported data bits " + std::to_string(bits));
    }
}

// Raw bytes both ways, the given speed and frame, no parity, no flow control,
// the modem lines ignored. Reads never block: the port waits with poll().
void configure(int fd, const SerialSettings& settings, const std::string& context) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw SerialError(errnoText(context + ": cannot read the port's settings", errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= dataBitsOf(settings.dataBits, context) | CLOCAL | CREAD;
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    } else if (settings.stopBits != 1) {
        throw SerialError(context + ": unsupported stop bits " + std::to_string(settings.stopBits));
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetspeed(&tio, speedOf(settings.baudRate, context)) != 0) {
        throw SerialError(errnoText(context + ": cannot set the baud rate", errno));
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw SerialError(errnoText(context + ": cannot configure the port", errno));
    }
}

class PosixSerialPort : public SerialPort {
public:
    PosixSerialPort(int fd, const SerialSettings& settings)
        : fd_(fd), readTimeout_(settings.readTimeout), writeTimeout_(settings.writeTimeout) {}

    ~PosixSerialPort() override {
        if (open_) release();
    }

    bool isOpen() const override { return open_; }

    std::size_t inputWaiting() override {
        requireOpen();
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) {
            throw SerialError(errnoText("could not read input buffer size", errno));
        }
        return static_cast<std::size_t>(waiting) + reader_.buffered();
    }

    void waitForInput() override { waitWithin(std::nullopt); }

    void waitForInputFor(std::chrono::milliseconds limit) override { waitWithin(limit); }

    void wake() override { wait_.wake(); }

    Bytes readLine() override {
        requireOpen();
        return reader_.readLine(fd_, readTimeout_);
    }

    // Returns once the system has taken the frame; it is not waited for on
    // the line (a drain has no time limit, and a stuck device would hold the
    // caller for good).
    void write(const Bytes& data) override {
        requireOpen();
        try {
            writeAllWithin(fd_, data, writeTimeout_);
        } catch (const IncompleteWriteError&) {
            // What the system took of the frame and the device has not, it
            // never sends now; the flush may cut an earlier frame's tail too,
            // which the reset that follows a frame cut short covers.
            ::tcflush(fd_, TCOFLUSH);
            throw;
        }
        // A frame the system took none of leaves its queue alone: what waits
        // there is the tail of an earlier frame, already reported written.
    }

    void close() override {
        if (!open_.exchange(false)) return;
        if (release() != 0) throw SerialError(errnoText("could not close port", errno));
    }

private:
    void requireOpen() const {
        if (!open_) throw SerialError("port not open");
    }

    void waitWithin(std::optional<std::chrono::milliseconds> limit) {
        requireOpen();
        if (reader_.buffered() > 0) return;
        if (wait_.wait(fd_, limit) == FdInputWait::Outcome::HungUp) {
            inputWaiting();  // raises the port's own error once the device is gone
            throw SerialError("device disconnected");
        }
    }

    // Output still queued would make the close wait for the device to take
    // it (for a USB serial port, up to its closing_wait of 30 s).
    int release() noexcept {
        ::tcflush(fd_, TCOFLUSH);
        releaseExclusive(fd_);
        return ::close(fd_);
    }

    const int fd_;
    const std::chrono::milliseconds readTimeout_;
    const std::chrono::milliseconds writeTimeout_;
    std::atomic<bool> open_{true};
    FdLineReader reader_;
    FdInputWait wait_;
};

}  // namespace

std::unique_ptr<SerialPort> openPosixPort(const std::string& path, const SerialSettings& settings,
                                          const PortHolderFinder& holders) {
    const std::string context = "could not open port " + path;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        OpenFailure failure = openFailureOf(err, path);
        if (failure.kind == OpenFailure::Kind::InUse) failure.holder = holders.otherHolder(path);
        throw PortOpenError(errnoText(context, err), std::move(failure));
    }
    // Whether the port is free is settled before anything about it changes: a
    // program that holds it keeps its settings and its session. The claim
    // comes first, so that no program opens it between the look and the set-up.
    try {
        claimExclusive(fd, context);
    } catch (const PortOpenError& e) {
        ::close(fd);
        OpenFailure failure = e.failure();
        failure.holder = holders.otherHolder(path);
        throw PortOpenError(e.what(), std::move(failure));
    } catch (...) {
        ::close(fd);
        throw;
    }
    try {
        if (auto holder = holders.otherHolder(path)) {
            const std::string what = context + ": " + inUseText(*holder);
            throw PortOpenError(what, OpenFailure{OpenFailure::Kind::InUse, {}, std::move(holder)});
        }
        configure(fd, settings, context);
        return std::make_unique<PosixSerialPort>(fd, settings);
    } catch (...) {
        releaseExclusive(fd);
        ::close(fd);
        throw;
    }
}

}  // namespace corvane
