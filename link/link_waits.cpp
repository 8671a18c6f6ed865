#include "link/link_waits.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane {

void SystemLinkWaits::waitForInput(SerialPort& port) { port.waitForInput(); }

void SystemLinkWaits::waitForInputUntil(SerialPort& port, Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
    if (left.count() > 0) port.waitForInputFor(left);
}

void SystemLinkWaits::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void SystemLinkWaits::park() {
    // Nothing notifies it: the thread sleeps without a wake-up until the process ends.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) never.wait(lock);
}

LinkWaits& systemLinkWaits() {
    // Never destroyed: the link thread is detached and may still wait through it
    // while the process ends and destroys its statics.
    static SystemLinkWaits* const waits = new SystemLinkWaits;
    return *waits;
}

}  // namespace corvane
