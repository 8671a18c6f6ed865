#pragma once
// The HID firmware-upgrade library, as the upgrade worker uses it.
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// Failure codes: a failed connection uses codes above 101, a failed transfer
// or disconnect negative codes, so that every failure reaches the window as a
// report above 101.
constexpr int HIDDFU_ERROR_NONE = 0;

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
