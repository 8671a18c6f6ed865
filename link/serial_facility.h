#pragma once
// The serial-port facility the link stands on. Production: libserialport.
// Tests: a pseudo-terminal facility. Every failure is raised as a
// SerialError carrying the facility's message text.
//
// Threads. The link thread lists, opens, waits, reads and closes; write()
// also comes from the GUI thread (setting commands), and wake() from any
// thread. The link holds its port lock around storing an opened port, write()
// and wake(); it takes a port out from under the lock before it closes it, so
// that a close the system makes wait never holds up the threads that need the
// lock. isOpen(), inputWaiting(), waitForInput() and readLine() run on the
// link thread alone, without the lock, concurrently with a write() or a
// wake() from another thread. So a port must take a write() or a wake() while
// its link thread waits or reads, but never sees two waits, two reads, or a
// write() or wake() during or after close().
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/wren_message.h"

namespace corvane {

class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by SerialPort::write() when the device took part of the frame, but
// not all of it, within the write time-out: the device holds the start of a
// frame whose end will never come, and whatever is written next would be
// read as its end.
class IncompleteWriteError : public SerialError {
public:
    using SerialError::SerialError;
};

// A process other than this one that has a port open, as the system names it.
struct PortHolder {
    std::string program;  // the program's name; empty when it cannot be told
    long pid = 0;

    bool operator==(const PortHolder&) const = default;
};

// Why a port that is listed could not be opened, as far as the facility can
// tell: what the user can do about it differs.
struct OpenFailure {
    enum class Kind {
        PermissionDenied,  // this user may not open the port's device
        InUse,             // another program holds the port for itself
        Other,
    };
    Kind kind = Kind::Other;
    // PermissionDenied on POSIX systems: the group that owns the port's
    // device, whose members may open it; empty when it cannot be told.
    std::string group;
    // InUse: the program that holds the port, where the system tells it.
    std::optional<PortHolder> holder{};

    bool operator==(const OpenFailure&) const = default;
};

// Raised by SerialFacility::open() when the port cannot be opened.
class PortOpenError : public SerialError {
public:
    PortOpenError(const std::string& what, OpenFailure failure) : SerialError(what), failure_(std::move(failure)) {}
    const OpenFailure& failure() const { return failure_; }

private:
    OpenFailure failure_;
};

struct PortInfo {
    std::string name;  // as listed: "ttyACM0" on Linux, "COM3" on Windows
    std::string hwid;  // e.g. "USB VID:PID=0A12:4007 SER=... PRODUCT=... MANUFACTURER=..."
};

struct SerialSettings {
    int baudRate = 921600;
    int dataBits = 8;
    int stopBits = 1;
    std::chrono::milliseconds readTimeout{2000};
    // How long a write may wait for the device to take its bytes.
    std::chrono::milliseconds writeTimeout{1000};
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Whether the port is open: true from a successful open until close().
    // Never blocks, never raises.
    virtual bool isOpen() const = 0;

    // Bytes waiting in the input buffer, those the port itself has already
    // taken from the device included. Never blocks. Raises once the device is
    // gone.
    virtual std::size_t inputWaiting() = 0;

    // Blocks until at least one byte waits in the input buffer, or until
    // wake() is called. Has no time-out of its own: an idle port costs no
    // wake-up at all. It may also return early now and then (the caller asks
    // inputWaiting() again and waits again), but never again and again on a
    // port that has no input: a port that has hung up, or whose device has
    // gone, raises from here instead, as does a wait that fails. A facility
    // whose wait cannot see the device vanish must find out otherwise, e.g.
    // by asking for the port's state every so often while it waits, and then
    // raise.
    //
    // Returns at once when input already waits, or when a wake() came since
    // the previous wait returned: a wake is kept until a wait takes it, so
    // that one that comes just before the wait begins is not lost.
    //
    // Linux and other POSIX systems: poll() on the port's descriptor together
    // with the read end of a pipe that wake() writes to (FdInputWait).
    // Windows: an overlapped WaitCommEvent (EV_RXCHAR) or ReadFile on the
    // port's handle, waited on with WaitForMultipleObjects together with an
    // event that wake() sets; a wait that wake() ends cancels the pending I/O
    // (CancelIoEx) and lets it complete before it returns, and a handle whose
    // device has gone fails the I/O, which raises.
    virtual void waitForInput() = 0;

    // As waitForInput(), but returns at the latest once `limit` has passed,
    // whether or not input waits then.
    virtual void waitForInputFor(std::chrono::milliseconds limit) = 0;

    // Makes the waitForInput() under way return, or the next one if none is.
    // Any thread; never blocks, never raises. The link calls it when it is
    // put to sleep and when the process ends, under its port lock, so never
    // at the same time as close() nor after it.
    virtual void wake() = 0;

    // Reads until CR LF has been read or the read time-out has passed; returns
    // what was read, with the terminator when it came. Raises once the device
    // is gone (a readable port that yields no bytes is a hang-up). wake()
    // does not cut it short: a read waits at most the read time-out.
    virtual Bytes readLine() = 0;

    // Returns when every byte has been taken. Raises once the device is gone,
    // and when the device has not taken them all within the write time-out
    // (a device that stops reading must not hold up the caller, which may be
    // the GUI thread). What the system still holds of a frame that timed out
    // is dropped; when part of it had gone out already, the error raised is
    // an IncompleteWriteError.
    virtual void write(const Bytes& data) = 0;

    // Drops output the device has not taken yet, then closes the port, so
    // that a device that stopped reading does not hold the close; isOpen() is
    // false afterwards, whether or not it raises. The link closes a port
    // without holding its port lock.
    virtual void close() = 0;
};

class SerialFacility {
public:
    virtual ~SerialFacility() = default;
    // The ports whose hardware-id text matches `pattern` (an ECMAScript
    // regular expression, searched, not anchored), in the facility's order.
    // Link thread.
    virtual std::vector<PortInfo> listPorts(const std::string& pattern) = 0;
    // Opens the port at `path` (the listed name on Windows, "/dev/" + name
    // elsewhere) with `settings`, no parity and no flow control, for this
    // program alone: no other program may open it while it is open (Windows
    // opens serial ports so; on POSIX systems the facility claims the open
    // port with TIOCEXCL, which root is exempt from). A port another program
    // has open already, locked or not, is refused as in use before anything
    // about it changes or is written to it. Raises PortOpenError, with why
    // where it can tell, when the port cannot be opened. Link thread.
    virtual std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) = 0;
};

}  // namespace corvane
