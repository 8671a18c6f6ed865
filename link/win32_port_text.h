#pragma once
// The texts of the Win32 serial facility: hardware ids from SetupAPI's device
// instance ids, the device path of a COM port, and the wording of failed
// calls. Kept apart from the Win32 calls, so that they are tested everywhere.
#include <optional>
#include <string>
#include <string_view>

#include "link/serial_facility.h"

namespace corvane {

// The USB part of a device instance id.
struct UsbInstanceId {
    int vid = 0;
    int pid = 0;
    std::string serial;              // empty when the id holds none
    bool compositeInterface = false;  // "MI_nn": the serial number is in the parent's id
};

// Reads "USB\VID_0A12&PID_4007\QTX748A1B2", an interface of a composite device
// "USB\VID_0A12&PID_4007&MI_00\6&2C6F1E4&0&0000", and the FTDI driver's
// "FTDIBUS\VID_0403+PID_6001+A5XK3RJTA\0000"; letter case does not matter. A
// last part that Windows made up (it holds '&') is no serial number. None
// when the id names no USB vendor and product.
std::optional<UsbInstanceId> parseUsbInstanceId(std::string_view instanceId);

// The hardware-id text of a listed port, in usbHardwareId's form: vendor,
// product and serial number from the instance id (the serial number from the
// parent's id for an interface of a composite device), the product text from
// the description the device reported on the bus. SetupAPI has no USB
// manufacturer string, so that part is left out. A port that is no USB device
// shows its friendly name, "n/a" when it has none.
std::string win32HardwareId(std::string_view instanceId, std::string_view parentInstanceId,
                            std::string_view busReportedDescription, std::string_view friendlyName);

// The path that opens a listed COM port: "\\.\COM12" for "COM12" (ports
// above COM9 can only be opened through the device namespace). A path that
// is already in that namespace is kept.
std::string comDevicePath(std::string_view portName);

// What a failed Win32 call was doing: opening the port, or using it.
enum class SerialCall { Open, Use };

// Whether the code of a failed read, write or poll says that the device has
// gone (unplugged, or its driver let it go).
bool meansDeviceGone(unsigned long code);

// Why CreateFile refused to open a listed COM port, from its error code: a
// port that another program holds (Windows opens a serial port for one
// program at a time: ERROR_ACCESS_DENIED, or ERROR_SHARING_VIOLATION) is in
// use; any other code is Other. Windows has no group that a user could join
// to be let in, so PermissionDenied never comes from here.
OpenFailure win32OpenFailure(unsigned long code);

// The message text of a failed call: "<context>: <meaning> (Windows error
// <code>)". The meaning is Corvane's own wording for a missing port, a port
// held by another program and a device that has gone; otherwise the system's
// message (without its line end), or "unknown error".
std::string win32ErrorText(std::string_view context, SerialCall call, unsigned long code,
                           std::string_view systemMessage);

}  // namespace corvane
