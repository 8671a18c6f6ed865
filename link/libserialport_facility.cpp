#include "link/libserialport_facility.h"

#include <libserialport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/port_match.h"

#ifndef _WIN32
#include "link/fd_input_wait.h"
#include "link/fd_line_reader.h"
#include "link/fd_writer.h"
#include "link/posix_port_access.h"
#endif

namespace corvane {
namespace {

std::string errorText(sp_return code) {
    switch (code) {
        case SP_ERR_ARG:
            return "invalid argument";
        case SP_ERR_MEM:
            return "out of memory";
        case SP_ERR_SUPP:
            return "operation not supported";
        default: {
            char* message = sp_last_error_message();
            std::string text = message ? message : "unknown error";
            sp_free_error_message(message);
            // The system's message may end in a line break (Windows).
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            return text;
        }
    }
}

// Returns a non-negative result unchanged; raises any failure. The context is
// only turned into text on failure: the input buffer is asked for every line.
int check(sp_return result, std::string_view context) {
    if (result >= 0) return result;
    throw SerialError(std::string(context) + ": " + errorText(result));
}

std::optional<std::string> text(const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    return std::string(s);
}

std::string listedName(const char* portName) {
    std::string name = portName ? portName : "";
#ifndef _WIN32
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
#endif
    return name;
}

std::string hardwareId(const sp_port* port) {
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
        int vid = 0;
        int pid = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
            return usbHardwareId(vid, pid, text(sp_get_port_usb_serial(port)), text(sp_get_port_usb_product(port)),
                                 text(sp_get_port_usb_manufacturer(port)));
        }
    }
    return text(sp_get_port_description(port)).value_or("n/a");
}

class PortList {
public:
    PortList() { check(sp_list_ports(&ports_), "could not list serial ports"); }
    ~PortList() { sp_free_port_list(ports_); }
    PortList(const PortList&) = delete;
    PortList& operator=(const PortList&) = delete;
    sp_port** begin() const { return ports_; }

private:
    sp_port** ports_ = nullptr;
};

class LibSerialportPort : public SerialPort {
public:
    // Takes over an open port.
    LibSerialportPort(sp_port* port, [[maybe_unused]] int fd, const SerialSettings& settings)
        : port_(port), readTimeout_(settings.readTimeout), writeTimeout_(settings.writeTimeout) {
#ifndef _WIN32
        fd_ = fd;
#endif
        open_ = true;
    }

    ~LibSerialportPort() override {
        if (port_ == nullptr) return;
        if (open_) {
#ifndef _WIN32
            releaseExclusive(fd_);
#endif
            sp_close(port_);
        }
        sp_free_port(port_);
    }

    bool isOpen() const override { return open_; }

    std::size_t inputWaiting() override {
        const int waiting = check(sp_input_waiting(requireOpen()), "could not read input buffer size");
#ifndef _WIN32
        return static_cast<std::size_t>(waiting) + reader_.buffered();
#else
        return static_cast<std::size_t>(waiting);
#endif
    }

    void waitForInput() override { waitWithin(std::nullopt); }

    void waitForInputFor(std::chrono::milliseconds limit) override { waitWithin(limit); }

    void wake() override {
#ifndef _WIN32
        wait_.wake();
#else
        woken_ = true;
#endif
    }

    Bytes readLine() override {
#ifndef _WIN32
        requireOpen();
        return reader_.readLine(fd_, readTimeout_);
#else
        return readLineWindows();
#endif
    }

    // Returns once the system has taken the frame; it is not waited for on
    // the line (a drain has no time limit, and a stuck device would hold the
    // caller for good).
    void write(const Bytes& data) override {
#ifndef _WIN32
        requireOpen();
        writeAllWithin(fd_, data, writeTimeout_);
#else
        sp_port* port = requireOpen();
        const auto limit = static_cast<unsigned>(writeTimeout_.count());
        const int written = check(sp_blocking_write(port, data.data(), data.size(), limit), "write failed");
        if (static_cast<std::size_t>(written) != data.size()) {
            throw SerialError("write failed: the device took " + std::to_string(written) + " of " +
                              std::to_string(data.size()) + " bytes in " + std::to_string(limit) + " ms");
        }
#endif
    }

    void close() override {
        if (!open_.exchange(false)) return;
#ifndef _WIN32
        releaseExclusive(fd_);
#endif
        const sp_return result = sp_close(port_);
        sp_free_port(port_);
        port_ = nullptr;
        check(result, "could not close port");
    }

private:
    sp_port* requireOpen() const {
        if (!open_) throw SerialError("port not open");
        return port_;
    }

    void waitWithin(std::optional<std::chrono::milliseconds> limit) {
#ifndef _WIN32
        requireOpen();
        if (reader_.buffered() > 0) return;
        if (wait_.wait(fd_, limit) == FdInputWait::Outcome::HungUp) {
            // The input buffer's size raises the port's own error once the device is gone.
            inputWaiting();
            throw SerialError("device disconnected");
        }
#else
        waitForInputWindows(limit);
#endif
    }

#ifdef _WIN32
    // libserialport does not notice a vanished port on Windows by itself: a
    // wait or read that finds nothing asks for the port's configuration, which
    // fails once the device is gone.
    void requirePresent(sp_port* port) {
        sp_port_config* config = nullptr;
        check(sp_new_config(&config), "read failed");
        const sp_return state = sp_get_config(port, config);
        sp_free_config(config);
        check(state, "device disconnected");
    }

    // libserialport's event set takes no event of ours: a wake, and a device
    // that has gone, are seen at the end of a slice of a second (at most one
    // wake-up a second while idle).
    void waitForInputWindows(std::optional<std::chrono::milliseconds> limit) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
        sp_port* port = requireOpen();
        sp_event_set* events = nullptr;
        check(sp_new_event_set(&events), "wait for input failed");
        std::unique_ptr<sp_event_set, void (*)(sp_event_set*)> owned(events, sp_free_event_set);
        check(sp_add_port_events(events, port, SP_EVENT_RX_READY), "wait for input failed");
        while (!woken_.exchange(false)) {
            if (check(sp_input_waiting(port), "could not read input buffer size") > 0) return;
            long long slice = 1000;
            if (limit) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return;
                slice = std::min(slice, left);
            }
            check(sp_wait(events, static_cast<unsigned>(slice)), "wait for input failed");
            if (check(sp_input_waiting(port), "could not read input buffer size") > 0) return;
            requirePresent(port);
        }
    }

    Bytes readLineWindows() {
        using Clock = std::chrono::steady_clock;
        sp_port* port = requireOpen();
        const auto deadline = Clock::now() + readTimeout_;
        Bytes line;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return line;
            const auto slice = std::min<long long>(left.count(), 50);
            char byte = 0;
            const int got = check(sp_blocking_read(port, &byte, 1, static_cast<unsigned>(slice)), "read failed");
            if (got == 1) {
                line.push_back(byte);
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line;
                continue;
            }
            requirePresent(port);
        }
    }
#endif

    sp_port* port_;
    std::atomic<bool> open_{false};
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
#ifndef _WIN32
    int fd_ = -1;
    FdLineReader reader_;
    FdInputWait wait_;
#else
    std::atomic<bool> woken_{false};
#endif
};

class LibSerialportLister : public PortLister {
public:
    std::vector<PortInfo> list() override {
        std::vector<PortInfo> all;
        PortList ports;
        for (sp_port** it = ports.begin(); it != nullptr && *it != nullptr; ++it) {
            all.push_back(PortInfo{listedName(sp_get_port_name(*it)), hardwareId(*it)});
        }
        return all;
    }
};

}  // namespace

std::unique_ptr<PortLister> libserialportLister() { return std::make_unique<LibSerialportLister>(); }

LibSerialportFacility::LibSerialportFacility(std::unique_ptr<PortLister> lister) : lister_(std::move(lister)) {}

std::vector<PortInfo> LibSerialportFacility::listPorts(const std::string& pattern) {
    return matcher_.matching(lister_->list(), pattern);
}

std::unique_ptr<SerialPort> LibSerialportFacility::open(const std::string& path, const SerialSettings& settings) {
    const std::string context = "could not open port " + path;
    sp_port* raw = nullptr;
    check(sp_get_port_by_name(path.c_str(), &raw), context);
    std::unique_ptr<sp_port, void (*)(sp_port*)> port(raw, sp_free_port);
    const sp_return opened = sp_open(port.get(), SP_MODE_READ_WRITE);
    if (opened < 0) {
        // The system's error number, as the failed call left it, before anything else changes it.
        [[maybe_unused]] const int code = opened == SP_ERR_FAIL ? sp_last_error_code() : 0;
        const std::string text = context + ": " + errorText(opened);
        OpenFailure failure;
#ifndef _WIN32
        if (opened == SP_ERR_FAIL) failure = openFailureOf(code, path);
#endif
        throw PortOpenError(text, failure);
    }
    try {
        check(sp_set_baudrate(port.get(), settings.baudRate), context);
        check(sp_set_bits(port.get(), settings.dataBits), context);
        check(sp_set_parity(port.get(), SP_PARITY_NONE), context);
        check(sp_set_stopbits(port.get(), settings.stopBits), context);
        check(sp_set_flowcontrol(port.get(), SP_FLOWCONTROL_NONE), context);
        int fd = -1;
#ifndef _WIN32
        check(sp_get_port_handle(port.get(), &fd), context);
        claimExclusive(fd, context);
#endif
        auto open = std::make_unique<LibSerialportPort>(port.get(), fd, settings);
        port.release();
        return open;
    } catch (...) {
        sp_close(port.get());
        throw;
    }
}

}  // namespace corvane
