/*
 * Lists serial ports through libserialport but opens them without it. The lister copies each
 * port's name and hardware id into PortInfo values while a PortList owns the library's array, and
 * the facility passes them through its matcher. open() uses none of that: the path and settings go
 * straight to openPosixPort(), together with the finder of other holders.
 */
#include "link/libserialport_facility.h"

#include <libserialport.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/port_match.h"
#include "link/posix_serial_port.h"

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
            // The library allocates this text, so it is copied before it is freed. It describes
            // the last failed system call, so nothing that could change that error may run between
            // the failure and this line.
            char* message = sp_last_error_message();
            std::string text = message ? message : "unknown error";
            sp_free_error_message(message);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            return text;
        }
    }
}

// Returns a non-negative result unchanged; raises any failure.
int check(sp_return result, std::string_view context) {
    if (result >= 0) return result;
    throw SerialError(std::string(context) + ": " + errorText(result));
}

// Null and empty both become nullopt, so a descriptor the port lacks is one case for the callers.
std::optional<std::string> text(const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    return std::string(s);
}

std::string listedName(const char* portName) {
    std::string name = portName ? portName : "";
    // "/dev/ttyACM0" becomes "ttyACM0"; a name without a slash stays whole.
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

// A USB port whose ids cannot be read falls through to its description, as a non-USB port does,
// and to "n/a" when that is missing too.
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
    // When check() throws here the destructor does not run; nothing leaks, since libserialport
    // sets the list to null on failure.
    PortList() { check(sp_list_ports(&ports_), "could not list serial ports"); }
    ~PortList() { sp_free_port_list(ports_); }
    PortList(const PortList&) = delete;
    PortList& operator=(const PortList&) = delete;
    sp_port** begin() const { return ports_; }

private:
    sp_port** ports_ = nullptr;
};

class LibSerialportLister : public PortLister {
public:
    std::vector<PortInfo> list() override {
        std::vector<PortInfo> all;
        PortList ports;
        // The array ends with a null pointer. Names and ids must be copied inside this loop,
        // because the ports are freed when `ports` goes out of scope.
        for (sp_port** it = ports.begin(); it != nullptr && *it != nullptr; ++it) {
            all.push_back(PortInfo{listedName(sp_get_port_name(*it)), hardwareId(*it)});
        }
        return all;
    }
};

}  // namespace

std::unique_ptr<PortLister> libserialportLister() { return std::make_unique<LibSerialportLister>(); }

LibSerialportFacility::LibSerialportFacility(std::unique_ptr<PortLister> lister,
                                             std::unique_ptr<PortHolderFinder> holders)
    : lister_(std::move(lister)), holders_(std::move(holders)) {}

// The lister is asked anew at each call, so ports plugged in or removed since the last one are
// taken into account.
std::vector<PortInfo> LibSerialportFacility::listPorts(const std::string& pattern) {
    return matcher_.matching(lister_->list(), pattern);
}

std::unique_ptr<SerialPort> LibSerialportFacility::open(const std::string& path, const SerialSettings& settings) {
    // libserialport's own open configures the port before it can tell whether
    // another program holds it, and leaves its descriptor open across exec.
    return openPosixPort(path, settings, *holders_);
}

}  // namespace corvane
