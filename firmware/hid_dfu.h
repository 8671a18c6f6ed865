#pragma once
// The HID firmware-upgrade library, as the upgrade worker uses it.
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// Result codes.
//
// The worker reports a failed connection's code unchanged, and a failed
// transfer or disconnect as 101 minus the code. The window reads any report
// above 101 as a failure and anything else as progress (101 is success). So:
//
//   - success is 0 (HIDDFU_ERROR_NONE), so that a clean disconnect reports 101;
//   - hidDfuConnect fails only with codes above 101;
//   - hidDfuUpgradeBin, hidDfuGetResult and hidDfuDisconnect fail only with
//     negative codes, so that 101 - code is above 101;
//   - hidDfuGetProgress returns 0..100 and reaches exactly 100 once the
//     transfer has ended, whether it succeeded or not; a negative value
//     (reported as 101 - value) tells that the transfer has failed.
//
// The library loader (hid_dfu_library.h) maps codes from a vendor library
// that break these rules, so that they still read as failures.
constexpr int HIDDFU_ERROR_NONE = 0;

// Connection failures (reported unchanged).
constexpr int HIDDFU_ERROR_NO_LIBRARY = 201;   // no upgrade library next to the executable, or it fails to load
constexpr int HIDDFU_ERROR_NO_DEVICE = 202;    // no device with the ids asked for
constexpr int HIDDFU_ERROR_OPEN_FAILED = 203;  // the device is there but its HID interface cannot be opened
constexpr int HIDDFU_ERROR_BAD_LIBRARY = 204;  // the library has no usable entry table, or cannot make its object
// A library's own connection failure code c <= 101 becomes this base plus |c|.
constexpr int HIDDFU_ERROR_CONNECT_BASE = 1000;

// Transfer and disconnect failures (reported as 101 - code).
constexpr int HIDDFU_ERROR_TRANSFER_FAILED = -1;
constexpr int HIDDFU_ERROR_FILE_UNREADABLE = -2;
constexpr int HIDDFU_ERROR_DISCONNECT_FAILED = -3;
// Not the library's: the worker's, for a transfer whose progress stopped moving.
constexpr int HIDDFU_ERROR_STALLED = -4;

class HidDfu {
public:
    virtual ~HidDfu() = default;
    // (result code, device count)
    virtual std::pair<int, int> hidDfuConnect(int vid, int pid, int usage, int usagePage) = 0;
    virtual int hidDfuUpgradeBin(const std::string& fileName) = 0;
    virtual int hidDfuGetProgress() = 0;
    virtual int hidDfuGetResult() = 0;
    virtual int hidDfuDisconnect() = 0;
};

// Creates the library object for an application directory.
class HidDfuFactory {
public:
    virtual ~HidDfuFactory() = default;
    virtual std::unique_ptr<HidDfu> create(const std::string& appPath) = 0;
};

}  // namespace corvane
