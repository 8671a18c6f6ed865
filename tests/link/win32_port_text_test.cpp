// The texts of the Win32 serial facility, tested on every system: the
// hardware-id text made from SetupAPI's instance ids, the device path of a
// COM port, and the wording of failed calls.
#include <gtest/gtest.h>

#include <string>

#include "link/port_match.h"
#include "link/win32_port_text.h"
#include "link/wren_interface.h"

namespace corvane::test {
namespace {

// Each row is checked twice: the built text must equal hwid exactly, and that same text is then
// run through the dongle's pattern. A change to the text's format that the pattern no longer
// follows therefore fails here, even if both sides look right alone.
TEST(Win32HardwareId, FromInstanceIdsInTheLinuxForm) {
    struct Case {
        const char* title;
        const char* instanceId;
        const char* parentId;
        const char* busDescription;
        const char* friendlyName;
        const char* hwid;
        bool dongle;  // found by the dongle's pattern
    };
    // A last segment holding '&', as in 5&2C6F1E4&0&2, is not taken as a serial. For an interface
    // (MI_nn) the parent's serial stands in, but only if the parent has the same two ids:
    // 0A12:4007 under 1234:5678 gets no SER. The bus description becomes PRODUCT, while the
    // friendly name is used only when no ids could be read, with n/a if it is empty too. For the
    // pattern, the ids alone are not enough without the tag, and ids that appear inside a serial
    // or product text do not count.
    const Case cases[] = {
        {"serial in the instance id", "USB\\VID_0A12&PID_4007\\QTX748A1B2", "USB\\ROOT_HUB30\\4&1", "",
         "USB Serial Device (COM5)", "USB VID:PID=0A12:4007 SER=QTX748A1B2", true},
        {"tag in the product text", "USB\\VID_0A12&PID_4007\\1234", "", "Brisco QTX748", "",
         "USB VID:PID=0A12:4007 SER=1234 PRODUCT=Brisco QTX748", true},
        {"lower-case hex", "usb\\vid_0a12&pid_4007\\QTX748", "", "", "", "USB VID:PID=0A12:4007 SER=QTX748", true},
        {"serial made up by Windows is left out", "USB\\VID_0A12&PID_4007\\5&2C6F1E4&0&2", "", "Brisco QTX748", "",
         "USB VID:PID=0A12:4007 PRODUCT=Brisco QTX748", true},
        {"interface of a composite device: the parent's serial",
         "USB\\VID_0A12&PID_4007&MI_00\\6&2C6F1E4&0&0000", "USB\\VID_0A12&PID_4007\\QTX748-0001", "", "",
         "USB VID:PID=0A12:4007 SER=QTX748-0001", true},
        {"composite interface whose parent is another device", "USB\\VID_0A12&PID_4007&MI_02\\6&1&0&0002",
         "USB\\VID_1234&PID_5678\\QTX748", "", "", "USB VID:PID=0A12:4007", false},
        {"FTDI driver's id", "FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", "", "FT232R USB UART", "",
         "USB VID:PID=0403:6001 SER=A5XK3RJTA PRODUCT=FT232R USB UART", false},
        {"FTDI adapter whose serial and product carry the dongle's ids and tag",
         "FTDIBUS\\VID_0403+PID_6001+0A12-4007QTX748\\0000", "", "0A12:4007 QTX748", "",
         "USB VID:PID=0403:6001 SER=0A12-4007QTX748 PRODUCT=0A12:4007 QTX748", false},
        {"another product id", "USB\\VID_0A12&PID_4008\\QTX748", "", "", "", "USB VID:PID=0A12:4008 SER=QTX748",
         false},
        {"no USB device: the friendly name", "ACPI\\PNP0501\\0", "", "", "Communications Port (COM1)",
         "Communications Port (COM1)", false},
        {"no USB device and no name", "ACPI\\PNP0501\\0", "", "", "", "n/a", false},
        {"ids not four hex digits", "USB\\VID_A12&PID_4007\\QTX748", "", "", "", "n/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string hwid = win32HardwareId(c.instanceId, c.parentId, c.busDescription, c.friendlyName);
        EXPECT_EQ(hwid, c.hwid);
        // The list holds a single port, so the size can only be 1 or 0. The u suffixes keep the
        // comparison with the unsigned size free of a signedness mismatch.
        EXPECT_EQ(matchingPorts({{"COM5", hwid}}, WrenInterface::HWID_PATTERN).size(), c.dongle ? 1u : 0u);
    }
}

TEST(Win32PortText, DevicePathOfAComPort) {
    EXPECT_EQ(comDevicePath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(comDevicePath("COM12"), "\\\\.\\COM12");
    // A name that already has the prefix must come back unchanged, not prefixed twice.
    EXPECT_EQ(comDevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
}

TEST(Win32PortText, ErrorTextsSayWhatHappened) {
    // The call decides how a code is worded: 5 means a port in use when opening, but a lost device
    // when reading or writing.
    struct Case {
        const char* context;
        SerialCall call;
        unsigned long code;
        const char* systemMessage;
        const char* text;
    };
    // Each text is the context, a cause and the code in brackets. Codes without their own wording
    // fall back to the system's message with its trailing line break removed, as for 87, or to
    // "unknown error" when that message is empty, as for 1784.
    const Case cases[] = {
        {"could not open port COM5", SerialCall::Open, 2, "The system cannot find the file specified.\r\n",
         "could not open port COM5: no such port (Windows error 2)"},
        {"could not open port COM5", SerialCall::Open, 5, "Access is denied.\r\n",
         "could not open port COM5: port in use by another program (Windows error 5)"},
        {"could not open port COM5", SerialCall::Open, 87, "The parameter is incorrect.\r\n",
         "could not open port COM5: The parameter is incorrect. (Windows error 87)"},
        // The USB serial driver answers these once its device is unplugged.
        {"read failed", SerialCall::Use, 5, "Access is denied.\r\n", "read failed: device disconnected (Windows error 5)"},
        {"read failed", SerialCall::Use, 22, "", "read failed: device disconnected (Windows error 22)"},
        {"could not read input buffer size", SerialCall::Use, 1167, "",
         "could not read input buffer size: device disconnected (Windows error 1167)"},
        {"write failed", SerialCall::Use, 995, "", "write failed: device disconnected (Windows error 995)"},
        {"write failed", SerialCall::Use, 1784, "", "write failed: unknown error (Windows error 1784)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32ErrorText(c.context, c.call, c.code, c.systemMessage), c.text);
    }
    EXPECT_TRUE(meansDeviceGone(31));
    // Neither success (0) nor a missing file (2) may count as an unplugged device.
    EXPECT_FALSE(meansDeviceGone(0));
    EXPECT_FALSE(meansDeviceGone(2));
}

// A refused open tells the window what to say: a port that another program
// holds is in use; the rest cannot be told apart for the user. The trace
// line's wording agrees with it.
TEST(Win32PortText, RefusedOpensSayWhetherThePortIsInUse) {
    using Kind = OpenFailure::Kind;
    struct Case {
        unsigned long code;
        Kind kind;
    };
    const Case cases[] = {
        {5, Kind::InUse},    // ERROR_ACCESS_DENIED: another program has the port open
        {32, Kind::InUse},   // ERROR_SHARING_VIOLATION
        {2, Kind::Other},    // ERROR_FILE_NOT_FOUND: the port went between listing and opening
        {3, Kind::Other},    // ERROR_PATH_NOT_FOUND
        {31, Kind::Other},   // ERROR_GEN_FAILURE
        {87, Kind::Other},   // ERROR_INVALID_PARAMETER
        {121, Kind::Other},  // ERROR_SEM_TIMEOUT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Windows error " + std::to_string(c.code));
        const OpenFailure failure = win32OpenFailure(c.code);
        EXPECT_EQ(failure, (OpenFailure{c.kind, ""}));
        // The system message is passed empty, so "in use" can only come from the function's own
        // wording. For code 32 both the kind and the text must say it; for code 2 neither may.
        const bool saysInUse =
            win32ErrorText("could not open port COM5", SerialCall::Open, c.code, "").find("in use") != std::string::npos;
        EXPECT_EQ(saysInUse, c.kind == Kind::InUse);
    }
}

}  // namespace
}  // namespace corvane::test
