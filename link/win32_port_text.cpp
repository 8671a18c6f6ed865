/*
 * Turns Windows device ids, port names and error codes into text and verdicts without calling the
 * system. For a listed port, win32HardwareId parses the instance id, turns to the parent's id when
 * the port is one interface of a composite device, and hands the parts to usbHardwareId. For a
 * failed call, the message depends on the code and on whether the port was being opened or used.
 * No state is kept between calls.
 */
#include "link/win32_port_text.h"

#include <cctype>
#include <vector>

#include "link/usb_hardware_id.h"

namespace corvane {
namespace {

// Windows' error codes, so that this file needs no Windows header.
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kPathNotFound = 3;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kInvalidHandle = 6;
constexpr unsigned long kNotReady = 21;
constexpr unsigned long kBadCommand = 22;
constexpr unsigned long kGenFailure = 31;
constexpr unsigned long kSharingViolation = 32;
constexpr unsigned long kNoSuchDevice = 433;
constexpr unsigned long kOperationAborted = 995;
constexpr unsigned long kIoDevice = 1117;
constexpr unsigned long kDeviceNotConnected = 1167;

// Empty parts are kept and there is at least one part, even for empty text. The parts are views
// into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Four hexadecimal digits after `prefix` ("VID_0A12"), or none.
std::optional<int> hexId(std::string_view token, std::string_view prefix) {
    // The length must match exactly, so a longer token is refused rather than cut, and the value
    // stays within 0 to 0xFFFF.
    if (!startsWithNoCase(token, prefix) || token.size() != prefix.size() + 4) return std::nullopt;
    int value = 0;
    for (char c : token.substr(prefix.size())) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // Only hexadecimal digits get here, so one step adds 0 to 15: "0A12" goes 0, 10, 161,
        // 2578.
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return value;
}

bool isSerialText(std::string_view text) { return !text.empty() && text.find('&') == std::string_view::npos; }

}  // namespace

std::optional<UsbInstanceId> parseUsbInstanceId(std::string_view instanceId) {
    const std::vector<std::string_view> parts = split(instanceId, "\\");
    if (parts.size() < 2) return std::nullopt;
    UsbInstanceId id;
    bool haveVid = false;
    bool havePid = false;
    const std::vector<std::string_view> tokens = split(parts[1], "&+");
    // Order matters for the '+' form: a token counts as the serial number only after a PID was
    // read, and only the first such token is taken.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (auto vid = hexId(tokens[i], "VID_")) {
            id.vid = *vid;
            haveVid = true;
        } else if (auto pid = hexId(tokens[i], "PID_")) {
            id.pid = *pid;
            havePid = true;
        } else if (startsWithNoCase(tokens[i], "MI_")) {
            id.compositeInterface = true;
        } else if (parts[1].find('+') != std::string_view::npos && havePid && id.serial.empty()) {
            id.serial = std::string(tokens[i]);  // FTDIBUS: VID_xxxx+PID_xxxx+<serial>
        }
    }
    // The flags decide, not the values, because "VID_0000" is a valid match that yields 0.
    if (!haveVid || !havePid) return std::nullopt;
    // A serial number found in the '+' form stays, so the "0000" that ends an FTDIBUS id does not
    // replace it.
    if (id.serial.empty() && !id.compositeInterface && parts.size() >= 3 && isSerialText(parts[2])) {
        id.serial = std::string(parts[2]);
    }
    return id;
}

std::string win32HardwareId(std::string_view instanceId, std::string_view parentInstanceId,
                            std::string_view busReportedDescription, std::string_view friendlyName) {
    const std::optional<UsbInstanceId> id = parseUsbInstanceId(instanceId);
    if (!id) return friendlyName.empty() ? std::string("n/a") : std::string(friendlyName);
    std::string serial = id->serial;
    if (id->compositeInterface) {
        const std::optional<UsbInstanceId> parent = parseUsbInstanceId(parentInstanceId);
        // The parent's serial number counts only when both ids match; otherwise it would belong to
        // a different device, such as a hub.
        if (parent && parent->vid == id->vid && parent->pid == id->pid) serial = parent->serial;
    }
    return usbHardwareId(id->vid, id->pid, serial, std::string(busReportedDescription), std::nullopt);
}

std::string comDevicePath(std::string_view portName) {
    if (portName.substr(0, 4) == "\\\\.\\") return std::string(portName);
    return "\\\\.\\" + std::string(portName);
}

// Meant for a port already open: kAccessDenied counts as gone here, while win32OpenFailure reads
// the same code as a port in use.
bool meansDeviceGone(unsigned long code) {
    switch (code) {
        case kAccessDenied:  // what the USB serial driver answers once its device is gone
        case kInvalidHandle:
        case kNotReady:
        case kBadCommand:
        case kGenFailure:
        case kNoSuchDevice:
        case kOperationAborted:
        case kIoDevice:
        case kDeviceNotConnected:
            return true;
        default:
            return false;
    }
}

OpenFailure win32OpenFailure(unsigned long code) {
    OpenFailure failure;
    // Any other code leaves `kind` at its default.
    if (code == kAccessDenied || code == kSharingViolation) failure.kind = OpenFailure::Kind::InUse;
    return failure;
}

// `call` settles codes with two meanings: 5 gives "port in use by another program" for Open, but
// "device disconnected" for Use. The number is appended in every case, so the original code stays
// readable behind the wording.
std::string win32ErrorText(std::string_view context, SerialCall call, unsigned long code,
                           std::string_view systemMessage) {
    std::string meaning;
    if (call == SerialCall::Open && (code == kFileNotFound || code == kPathNotFound)) {
        meaning = "no such port";
    } else if (call == SerialCall::Open && (code == kAccessDenied || code == kSharingViolation)) {
        meaning = "port in use by another program";
    } else if (call == SerialCall::Use && meansDeviceGone(code)) {
        meaning = "device disconnected";
    } else {
        std::string_view text = systemMessage;
        // System messages usually end in CR LF, which would otherwise split the line before the
        // error number.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.remove_suffix(1);
        }
        meaning = text.empty() ? "unknown error" : std::string(text);
    }
    return std::string(context) + ": " + meaning + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace corvane
