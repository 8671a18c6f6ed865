#include <windows.h>

#include <thread>

#include "channel/win32_single_instance.h"
#include "ctl/corvane_probe.h"

namespace corvane::ctl {

bool SystemCorvaneProbe::corvaneRuns() {
    // The handle is let go at once: a Corvane starting meanwhile meets the mutex
    // for an instant at most, and tries again.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, instanceName().c_str());
    if (mutex != nullptr) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;  // there, though not for this process to open
}

}  // namespace corvane::ctl

namespace corvane::ctl {
namespace {

// Asks once a second whether a Corvane runs, on a thread of its own, until the watch ends.
class InstanceMutexWatch {
public:
    InstanceMutexWatch(SystemCorvaneProbe& probe, std::function<void()> started)
        : quit_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, &probe, started = std::move(started)] {
            bool ran = probe.corvaneRuns();
            while (WaitForSingleObject(quit_, 1000) == WAIT_TIMEOUT) {
                const bool runs = probe.corvaneRuns();
                if (runs && !ran) started();
                ran = runs;
            }
        });
    }
    ~InstanceMutexWatch() {
        SetEvent(quit_);
        thread_.join();
        CloseHandle(quit_);
    }

private:
    HANDLE quit_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<void> SystemCorvaneProbe::onCorvaneStart(std::function<void()> started) {
    return std::make_shared<InstanceMutexWatch>(*this, std::move(started));
}

}  // namespace corvane::ctl
