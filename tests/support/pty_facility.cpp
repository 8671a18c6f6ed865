/*
 * Maps port names to pseudo-terminal slaves and passes each open on to the production code with
 * the slave's path. A test fills the table and may set a listing error or an open refusal;
 * listPorts() and open() consult these and record their calls. One mutex guards that state, so
 * test and link may use it from different threads. open() releases it before it touches the
 * terminal.
 */
#include "tests/support/pty_facility.h"

#include <algorithm>
#include <cstring>

#include "link/port_match.h"
#include "link/posix_port_access.h"
#include "link/posix_serial_port.h"

namespace corvane::test {
namespace {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

void PtyFacility::registerPort(const std::string& name, const std::string& hwid, const std::string& slavePath) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replacing an entry in place keeps the port's position in the listing.
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const Entry& e) { return e.name == name; });
    if (it != ports_.end()) {
        *it = Entry{name, hwid, slavePath};
    } else {
        ports_.push_back(Entry{name, hwid, slavePath});
    }
}

void PtyFacility::unregisterPort(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(ports_, [&](const Entry& e) { return e.name == name; });
}

void PtyFacility::clearPorts() {
    std::lock_guard<std::mutex> guard(mutex_);
    ports_.clear();
}

void PtyFacility::setListError(std::optional<std::string> message) {
    std::lock_guard<std::mutex> guard(mutex_);
    listError_ = std::move(message);
}

void PtyFacility::setOpenErrno(std::optional<int> err) {
    std::lock_guard<std::mutex> guard(mutex_);
    openErrno_ = err;
}

std::vector<std::string> PtyFacility::openedPaths() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return openedPaths_;
}

std::optional<SerialSettings> PtyFacility::lastSettings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastSettings_;
}

std::size_t PtyFacility::listCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return listCalls_;
}

std::vector<PortInfo> PtyFacility::listPorts(const std::string& pattern) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Counted before the error check, so a listing that raises counts too.
    ++listCalls_;
    if (listError_) throw SerialError(*listError_);
    std::vector<PortInfo> all;
    for (const Entry& e : ports_) all.push_back(PortInfo{e.name, e.hwid});
    return matchingPorts(all, pattern);
}

std::unique_ptr<SerialPort> PtyFacility::open(const std::string& path, const SerialSettings& settings) {
    std::string target = path;
    std::optional<int> refusal;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the refusal is acted on, so refused attempts show up as well.
        openedPaths_.push_back(path);
        lastSettings_ = settings;
        for (const Entry& e : ports_) {
            // With "ttyACM0" registered for /dev/pts/5, both /dev/ttyACM0 and ttyACM0 lead to
            // /dev/pts/5; without a match, target stays equal to path.
            if (path == "/dev/" + e.name || path == e.name) {
                target = e.slavePath;
                break;
            }
        }
        refusal = openErrno_;
    }
    if (refusal) {
        throw PortOpenError(errnoText("could not open port " + path, *refusal), openFailureOf(*refusal, target));
    }
    // The production port: opened, claimed and configured as on a dongle. Its
    // errors name the port as the link asked for it.
    const auto asAsked = [&](const std::string& text) {
        std::string shown = text;
        // Replaces the first occurrence only: "open /dev/pts/5 failed" becomes "open /dev/ttyACM0
        // failed". Text that does not contain the slave's path passes unchanged.
        if (const auto at = shown.find(target); at != std::string::npos) shown.replace(at, target.size(), path);
        return shown;
    };
    try {
        return openPosixPort(target, settings, *holders_);
    } catch (const PortOpenError& e) {
        // Raised again as the same type with its failure() kept, so only the text differs for the
        // caller.
        throw PortOpenError(asAsked(e.what()), e.failure());
    } catch (const SerialError& e) {
        throw SerialError(asAsked(e.what()));
    }
}

}  // namespace corvane::test
