#pragma once
// A serial-port facility over pseudo-terminals, for tests that need a dongle
// behind a real tty.
//
//   PtyPair dongle;                                   // the dongle's end is the master
//   PtyFacility facility;
//   facility.registerPort("ttyACM0", "USB VID:PID=0A12:4007 SER=QTX748-1", dongle.slavePath());
//   WrenInterface link(delegate, facility, timings);  // opens "/dev/ttyACM0" -> the slave
//   dongle.write("VR=AB1.0\r\n");
//   dongle.closeMaster();                             // unplug: the link's wait or read raises
//
// Ports opened through the facility are the production ones of Linux
// (openPosixPort): waitForInput() blocks in poll() until a byte, a hang-up or
// a wake(), reads wait with poll() up to the read time-out and end at CR LF,
// and a hung-up tty raises SerialError from inputWaiting(), waitForInput(),
// readLine() and write().
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/port_holders.h"
#include "link/serial_facility.h"

namespace corvane::test {

// One pseudo-terminal: the test holds the master end (the dongle's side); the
// slave path is what the facility opens. Raw 8N1 from the start, so bytes are
// passed unchanged in both directions. The pair also keeps a slave descriptor
// of its own, so that the master stays usable while the link closes and
// reopens the slave.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Writes every byte to the master (what the dongle sends). Raises
    // SerialError when the master is closed.
    void write(const Bytes& data);

    // Reads from the master what the link wrote, until `needle` has been
    // received or `timeout` has passed; returns everything read by this call.
    Bytes readUntil(const Bytes& needle, std::chrono::milliseconds timeout);

    // Reads what is already waiting, without blocking.
    Bytes readAvailable();

    // Simulates unplugging the dongle: the slave side hangs up.
    void closeMaster();
    bool masterOpen() const { return master_ >= 0; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

class PtyFacility : public SerialFacility {
public:
    // Lists a port `name` with hardware-id text `hwid`; opening "/dev/" + name
    // or `name` itself opens `slavePath`. Ports are listed in registration
    // order; registering a name again replaces it.
    void registerPort(const std::string& name, const std::string& hwid, const std::string& slavePath);
    void unregisterPort(const std::string& name);
    void clearPorts();

    // While set, listPorts() raises a SerialError with this text.
    void setListError(std::optional<std::string> message);

    // While set, open() fails as the system's open() would with this errno
    // value (EACCES, EBUSY, ...): a PortOpenError as the production facility
    // raises it. For refusals root never meets, such as a permission denied.
    void setOpenErrno(std::optional<int> err);

    // The paths given to open(), in order, and the settings of the last call.
    std::vector<std::string> openedPaths() const;
    std::optional<SerialSettings> lastSettings() const;
    std::size_t listCalls() const;

    std::vector<PortInfo> listPorts(const std::string& pattern) override;
    // Opens the registered slave as the production facility opens a port
    // (openPosixPort); an unregistered path is opened as it is.
    std::unique_ptr<SerialPort> open(const std::string& path, const SerialSettings& settings) override;

private:
    struct Entry {
        std::string name;
        std::string hwid;
        std::string slavePath;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> ports_;
    std::optional<std::string> listError_;
    std::optional<int> openErrno_;
    std::vector<std::string> openedPaths_;
    std::optional<SerialSettings> lastSettings_;
    std::size_t listCalls_ = 0;
    // Other processes that hold a slave are seen as the system sees them.
    std::unique_ptr<PortHolderFinder> holders_ = systemPortHolderFinder();
};

}  // namespace corvane::test
