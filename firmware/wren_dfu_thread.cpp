#include "firmware/wren_dfu_thread.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/diag.h"

namespace corvane {
namespace {

constexpr int kVid = 0x0A12;
constexpr int kPid = 0x4007;
constexpr int kUsage = 1;
constexpr int kUsagePage = 0xFF00;

// 101 - code, without overflow for the most negative codes.
int doneMinus(int code) {
    const long long value = static_cast<long long>(WrenDfuThread::DFU_STATE_DONE) - code;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

DfuWaits& systemDfuWaits() {
    // Never destroyed: a worker may still pause through it while the process ends.
    static DfuWaits* const waits = new DfuWaits;
    return *waits;
}

WrenDfuThread::WrenDfuThread(std::vector<std::string> cmd, std::function<void(int)> stateCallback,
                             PostFacility& poster, HidDfuFactory& factory, DfuTimings timings, DfuWaits& waits)
    : cmd_(std::move(cmd)),
      stateCallback_(std::move(stateCallback)),
      poster_(poster),
      factory_(factory),
      timings_(timings),
      waits_(waits) {}

WrenDfuThread::~WrenDfuThread() { join(); }

void WrenDfuThread::start() {
    if (thread_.joinable()) throw std::logic_error("WrenDfuThread: started twice");
    running_ = true;
    try {
        thread_ = std::thread([this] {
            run();
            running_ = false;
        });
    } catch (...) {
        running_ = false;
        throw;
    }
}

void WrenDfuThread::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WrenDfuThread::running() const { return running_; }

void WrenDfuThread::report(int state) {
    // The task holds its own copy of the callback: it may run after this worker is gone.
    poster_.post([callback = stateCallback_, state] {
        if (callback) callback(state);
    });
}

void WrenDfuThread::run() {
    try {
        if (cmd_.size() < 2) {
            throw std::invalid_argument("WrenDfuThread: cmd needs the application directory and the image path");
        }
        std::unique_ptr<HidDfu> dfu = factory_.create(cmd_[0]);
        if (!dfu) throw std::runtime_error("WrenDfuThread: no upgrade library object");

        const int connected = dfu->hidDfuConnect(kVid, kPid, kUsage, kUsagePage).first;
        if (connected != HIDDFU_ERROR_NONE) {
            report(connected);
            return;
        }
        const int started = dfu->hidDfuUpgradeBin(cmd_[1]);
        if (started != HIDDFU_ERROR_NONE) {
            // A transfer that never began (an image the library cannot read) is a failed upgrade.
            dfu->hidDfuDisconnect();
            report(doneMinus(started));
            return;
        }

        std::optional<int> last;
        DfuWaits::Clock::time_point moved{};
        for (;;) {
            const int progress = dfu->hidDfuGetProgress();
            if (progress < 0) {
                report(doneMinus(progress));
                return;
            }
            report(progress);
            if (progress == 100) break;
            const auto now = waits_.now();
            if (progress != last) {
                last = progress;
                moved = now;
            } else if (now - moved >= timings_.stallLimit) {
                // Neither the transfer's result nor a disconnect can be asked of a library that is stuck.
                diag::line("WrenDfuThread: no progress for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - moved).count()) +
                           " s, the upgrade has failed");
                report(doneMinus(HIDDFU_ERROR_STALLED));
                // Nor can it be let go: its destroy may wait for the stuck
                // transfer, and unloading it under its own thread would crash.
                // It stays as it is until the process ends (or the dongle is
                // replugged and a new upgrade loads the library anew).
                static_cast<void>(dfu.release());
                return;
            }
            waits_.pause(timings_.progressPause);
        }

        const int result = dfu->hidDfuGetResult();
        if (result == HIDDFU_ERROR_NONE) {
            waits_.pause(timings_.disconnectPause);
            report(doneMinus(dfu->hidDfuDisconnect()));
        } else {
            report(doneMinus(result));
        }
    } catch (const std::exception& e) {
        diag::line(e.what());
    } catch (...) {
        diag::line("WrenDfuThread: unknown error");
    }
}

}  // namespace corvane
