#pragma once
// A private message bus for the tray tests, and a StatusNotifier watcher and
// host played by the test on it, as a panel plays them.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace corvane::test {

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
};

// The test's side of the bus: a connection of its own that can take the
// watcher's name and call the item the way a host does.
class PanelSide {
public:
    explicit PanelSide(const std::string& address);
    ~PanelSide();
    PanelSide(const PanelSide&) = delete;
    PanelSide& operator=(const PanelSide&) = delete;

    // Takes the watcher's well-known name (waiting until it has it) and
    // records every RegisterStatusNotifierItem; `stop` lets the name go.
    void startWatcher();
    void stopWatcher();
    // What each registration named, and the unique name of its caller.
    const std::vector<std::string>& registered() const { return registered_; }
    const std::vector<std::string>& registrants() const { return registrants_; }

    // A method call on the item's process, answered while the toolkit's
    // queues run (the item answers from the GUI thread); null on error, with
    // the error's D-Bus name in `errorName` when given.
    GVariant* call(const std::string& busName, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, std::string* errorName = nullptr);
    // One property, through org.freedesktop.DBus.Properties.
    GVariant* property(const std::string& busName, const std::string& path, const std::string& interface,
                       const std::string& name);
    // For calls from another thread (GDBus connections are thread-safe).
    GDBusConnection* connection() const { return connection_; }
    // Whether `name` has an owner on the bus.
    bool hasOwner(const std::string& name);

private:
    GDBusConnection* connection_ = nullptr;
    guint ownId_ = 0;
    guint registration_ = 0;
    bool owned_ = false;
    std::vector<std::string> registered_;
    std::vector<std::string> registrants_;
};

}  // namespace corvane::test
