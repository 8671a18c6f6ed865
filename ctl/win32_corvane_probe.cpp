#include <windows.h>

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
