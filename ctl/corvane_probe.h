#pragma once
// Whether Corvane runs for this user, told without disturbing it: its
// one-instance lock is held. Nothing is opened that a starting Corvane could
// meet.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace corvane::ctl {

class CorvaneProbe {
public:
    virtual ~CorvaneProbe() = default;
    virtual bool corvaneRuns() = 0;
    // Calls `started` (on a thread of its own) whenever a Corvane may have
    // started, for as long as the returned handle is kept; without waking
    // while nothing changes (Linux: the instance directory watched; Windows:
    // asked once a second). None when it cannot be watched.
    virtual std::shared_ptr<void> onCorvaneStart(std::function<void()> /*started*/) { return nullptr; }
};

// Linux: the lock file "corvane.lock" in the user's instance directory (the
// one Corvane uses: $XDG_RUNTIME_DIR, else "corvane" in the user's cache
// directory) has an flock in /proc/locks. Windows: Corvane's instance mutex
// for this user and session exists (opened and let go at once).
class SystemCorvaneProbe : public CorvaneProbe {
public:
    bool corvaneRuns() override;
    std::shared_ptr<void> onCorvaneStart(std::function<void()> started) override;
};

// POSIX: whether the file at `lockFile` is flock()ed by a process, as /proc/locks
// (the text `locks`) tells it.
bool lockHeld(const std::filesystem::path& lockFile, const std::string& locks);

}  // namespace corvane::ctl
