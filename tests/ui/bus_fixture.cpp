/*
 * Starts a dbus-daemon as a child process and plays a panel's part on a bus through a separate
 * client connection. The daemon's printed address is what a client needs to connect, so the
 * constructor returns only once it has been read. On the panel side, an incoming registration is
 * handled by a callback that runs while the toolkit's queues are pumped, and it fills the lists
 * the tests read. Outgoing calls to the item block on a helper thread while the calling thread
 * pumps, because the item answers from that same thread.
 */
#include "bus_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "ui_fixture.h"

namespace corvane::test {

PrivateBus::PrivateBus() {
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the child to the destructor's waitpid, and --nofork keeps pid_ the
    // daemon's own process. Only standard output is piped, which is where --print-address=1
    // writes.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
        const std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("dbus-daemon: " + why);
    }
    // The daemon prints its address once it listens.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
    // The read loop also ends at end of file, so a daemon that quits before printing leaves the
    // address empty and is reported here.
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

// Waits for the daemon to exit after the signal, so neither a running process nor a zombie
// outlasts the object.
PrivateBus::~PrivateBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
}

namespace {

// GDBus checks incoming calls against this description: another method or argument type is
// answered with an error and never reaches the handler, which can therefore unpack "(s)"
// unchecked.
constexpr const char* kWatcherXml = R"(<node>
 <interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
 </interface>
</node>)";

}  // namespace

PanelSide::PanelSide(const std::string& address) {
    // MESSAGE_BUS_CONNECTION makes GDBus say Hello to the daemon, which gives the connection the
    // unique name it needs to own names and be called.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) throw std::runtime_error("cannot reach the private bus");
    // With exit-on-close set, losing the bus would end the whole test process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

PanelSide::~PanelSide() {
    stopWatcher();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// The object is registered before the name is requested, so a client that reacts to the name's
// appearance already finds the method there.
void PanelSide::startWatcher() {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            const gchar* service = nullptr;
            // "&s" borrows the string from the parameters; emplace_back copies it, so it outlives
            // the call.
            g_variant_get(parameters, "(&s)", &service);
            static_cast<PanelSide*>(data)->registrants_.emplace_back(sender);
            static_cast<PanelSide*>(data)->registered_.emplace_back(service);
            // The empty reply completes the caller's method call, which would otherwise wait until
            // its time-out.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description.
    g_dbus_node_info_unref(node);
    // Reset for a restart: a value left from an earlier run would end the wait below before the
    // name is granted again.
    owned_ = false;
    ownId_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<PanelSide*>(data)->owned_ = true; }, nullptr,
        this, nullptr);
    if (!pumpUntil([this] { return owned_; }, std::chrono::seconds(10)))
        throw std::runtime_error("the watcher's name was not granted");
}

void PanelSide::stopWatcher() {
    // An id of 0 means not started or already stopped, so the destructor can call this after an
    // explicit stop.
    if (ownId_ != 0) g_bus_unown_name(ownId_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    ownId_ = 0;
    registration_ = 0;
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

// The caller owns the returned reply and must unref it. On success errorName is set to an empty
// string.
GVariant* PanelSide::call(const std::string& busName, const std::string& path, const std::string& interface,
                          const std::string& method, GVariant* parameters, std::string* errorName) {
    // Takes over the floating reference, so the parameters stay alive while the other thread uses
    // them and are released once at the end.
    if (parameters != nullptr) g_variant_ref_sink(parameters);
    // On a thread of its own: the answer comes from this process's GUI thread,
    // whose queues run here meanwhile.
    auto answer = std::async(std::launch::async, [&]() -> std::pair<GVariant*, std::string> {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, busName.c_str(), path.c_str(),
                                                      interface.c_str(), method.c_str(), parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        std::string name;
        if (error != nullptr) {
            gchar* remote = g_dbus_error_get_remote_error(error);
            // An error raised locally, such as a time-out, carries no D-Bus name, so its message
            // stands in.
            name = remote != nullptr ? remote : error->message;
            g_free(remote);
            g_error_free(error);
        }
        return {reply, name};
    });
    // The call gives up after 5000 ms, so this 10 s limit normally leaves it time to finish while
    // the queues still run.
    pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(10));
    auto [reply, name] = answer.get();  // the call's own time-out bounds this
    if (parameters != nullptr) g_variant_unref(parameters);
    if (errorName != nullptr) *errorName = name;
    return reply;
}

GVariant* PanelSide::property(const std::string& busName, const std::string& path, const std::string& interface,
                              const std::string& name) {
    GVariant* reply = call(busName, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // "v" yields a new reference to the inner value, which therefore survives the reply's unref
    // and belongs to the caller.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// Can block without pumping, because the daemon answers this and not the GUI thread. A failed call
// also counts as no owner.
bool PanelSide::hasOwner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace corvane::test
