// The StatusNotifier item and its D-Bus menu through GLib's GDBus, which GTK
// has loaded already. Everything runs in GLib's default main context, which
// the toolkit's event loop turns: every callback comes on the GUI thread.
#include "ui/status_notifier_item.h"

// Before the X11 headers, whose macros (Status) would break it.
#include "channel/single_instance.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::ui {
namespace {

// The watcher's bus name doubles as its interface name: the name watch and the NameHasOwner query
// use it as the former, the registration call as the latter.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The registration call hands the watcher a bus name and no path, so the item has to sit at the
// path hosts look at by convention.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Exported by the constructor and announced through the item's Menu property; both use this
// constant, so hosts find the menu where they are told to look.
constexpr const char* kMenuPath = "/MenuBar";
// Reserved for the menu itself. An entry carrying this id would be answered as the root, and the
// layout would descend into the root again, so the entries' ids must be non-zero.
constexpr int kRootId = 0;

// GDBus checks incoming calls against these signatures before a callback runs, which is why the
// handlers unpack parameters without testing their types. A change here must be matched by the
// format strings in the handlers, for arguments and replies alike. The properties are all
// read-only, so the callback table needs no setter.
constexpr const char* kIntrospection = R"(<node>
 <interface name='org.kde.StatusNotifierItem'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconThemePath' type='s' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewAttentionIcon'/>
  <signal name='NewOverlayIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
 </interface>
 <interface name='com.canonical.dbusmenu'>
  <property name='Version' type='u' access='read'/>
  <property name='TextDirection' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='IconThemePath' type='as' access='read'/>
  <method name='GetLayout'>
   <arg name='parentId' type='i' direction='in'/>
   <arg name='recursionDepth' type='i' direction='in'/>
   <arg name='propertyNames' type='as' direction='in'/>
   <arg name='revision' type='u' direction='out'/>
   <arg name='layout' type='(ia{sv}av)' direction='out'/>
  </method>
  <method name='GetGroupProperties'>
   <arg name='ids' type='ai' direction='in'/>
   <arg name='propertyNames' type='as' direction='in'/>
   <arg name='properties' type='a(ia{sv})' direction='out'/>
  </method>
  <method name='GetProperty'>
   <arg name='id' type='i' direction='in'/>
   <arg name='name' type='s' direction='in'/>
   <arg name='value' type='v' direction='out'/>
  </method>
  <method name='Event'>
   <arg name='id' type='i' direction='in'/>
   <arg name='eventId' type='s' direction='in'/>
   <arg name='data' type='v' direction='in'/>
   <arg name='timestamp' type='u' direction='in'/>
  </method>
  <method name='EventGroup'>
   <arg name='events' type='a(isvu)' direction='in'/>
   <arg name='idErrors' type='ai' direction='out'/>
  </method>
  <method name='AboutToShow'>
   <arg name='id' type='i' direction='in'/>
   <arg name='needUpdate' type='b' direction='out'/>
  </method>
  <method name='AboutToShowGroup'>
   <arg name='ids' type='ai' direction='in'/>
   <arg name='updatesNeeded' type='ai' direction='out'/>
   <arg name='idErrors' type='ai' direction='out'/>
  </method>
  <signal name='ItemsPropertiesUpdated'>
   <arg name='updatedProps' type='a(ia{sv})'/>
   <arg name='removedProps' type='a(ias)'/>
  </signal>
  <signal name='LayoutUpdated'><arg name='revision' type='u'/><arg name='parent' type='i'/></signal>
  <signal name='ItemActivationRequested'><arg name='id' type='i'/><arg name='timestamp' type='u'/></signal>
 </interface>
</node>)";

// The menu's layout never changes: one revision for the whole run.
constexpr guint32 kMenuRevision = 1;

// The state the bus callbacks reach. It outlives the item as long as a
// registration, watch, pending call or idle still holds it; once the item is
// gone (`alive` false) the callbacks do nothing.
struct Core {
    // The first reference is the item's own. With both objects exported and the watch in place the
    // count is 4: 1 for the item, 2 for the registrations, 1 for the watch. A pending registration
    // call or a queued menu choice adds one more. The counter is a plain int, which is enough
    // because everything runs on the GUI thread.
    int refs = 1;
    // Cleared first thing in the item's destructor. Callbacks test it before they touch the
    // content or call into the owner.
    bool alive = true;
    // Owned: the last unref closes and releases it.
    GDBusConnection* connection = nullptr;
    // Set once in the constructor and not changed afterwards, which is what lets the menu keep a
    // single revision and the pixmaps be built once.
    StatusNotifierContent content;
    StatusNotifierEvents events;
    // The icons in their bus form, a strong reference kept for the whole life so that a host's
    // read only has to add a reference.
    GVariant* pixmaps = nullptr;
    // 0 means the export failed; the destructor then has nothing to unregister.
    guint itemRegistration = 0;
    guint menuRegistration = 0;
    guint watchId = 0;
    std::string watcherOwner;  // unique name of the watcher; empty while there is none
    // Whether a host is taken to show the item. The constructor presets it without an event; later
    // changes go through setShown.
    bool shown = false;
    // Handed over with the next chosen entry and then emptied, so a token serves one command at
    // most.
    std::string activationToken;  // the host's, for the next command
};

// Returns its argument so that a reference can be taken right where the pointer is handed to GLib
// as user data.
Core* ref(Core* core) {
    ++core->refs;
    return core;
}

// Takes a gpointer so that it can serve directly as GLib's destroy notification for the
// registrations and the watch.
void unref(gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (--core->refs > 0) return;
    if (core->pixmaps != nullptr) g_variant_unref(core->pixmaps);
    if (core->connection != nullptr) {
        // After a normal destruction the connection is closed already; a second close only reports
        // an error, which is ignored here.
        g_dbus_connection_close_sync(core->connection, nullptr, nullptr);
        g_object_unref(core->connection);
    }
    delete core;
}

// Tells the owner of changes only. If the constructor found a watcher and the registration then
// succeeds, the value stays true and no event is sent; if it fails, the change to false is
// reported.
void setShown(Core* core, bool shown) {
    if (core->shown == shown) return;
    core->shown = shown;
    if (core->events.hostChanged) core->events.hostChanged(shown);
}

// Returns a full reference, not a floating one, because the result is kept in the core and handed
// out many times. An empty list gives an empty array of the right type.
GVariant* buildPixmaps(const std::vector<TrayPixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayPixmap& p : pixmaps) {
        // The element size is 1, so the count is in bytes. The data is copied into the variant;
        // the floating result is taken over by the builder through the "@ay" below.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Makes a new floating array at each call, for the caller or an enclosing variant to take over.
// With no children to infer it from, the element type has to be given.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A menu label: the menu takes an underscore as the mark of an access key,
// so a literal one is doubled.
std::string menuLabel(const std::string& text) {
    // Example: "a_b" becomes "a__b", which a host displays as "a_b" with no access key.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// Linear search; with duplicate ids the first entry wins. The pointer refers into the content's
// vector, which stays put as long as the core does. Null when no entry has the id, including for
// the root.
const TrayMenuEntry* findEntry(const Core* core, int id) {
    for (const TrayMenuEntry& e : core->content.menu)
        if (e.id == id) return &e;
    return nullptr;
}

// Handlers ask this before they build an answer about one id: entryProperties and layout do not
// report an unknown id, they return an empty property set for it.
bool knownId(const Core* core, int id) { return id == kRootId || findEntry(core, id) != nullptr; }

// An empty list is the protocol's way to ask for every property, so it matches any name.
bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// The properties of menu entry `id` (the root when 0), only those named in
// `names` when it names any.
GVariant* entryProperties(const Core* core, int id, const std::vector<std::string>& names) {
    // The result is floating; the caller either packs it into a larger variant, which takes it
    // over, or sinks it.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == kRootId) {
        // This property is what tells the host that the root has entries below it.
        if (wanted(names, "children-display"))
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuEntry* e = findEntry(core, id)) {
        // All entries are plain, enabled and visible; only the label differs from one to the next.
        if (wanted(names, "type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("standard"));
        if (wanted(names, "label"))
            g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(menuLabel(e->label).c_str()));
        if (wanted(names, "enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        if (wanted(names, "visible")) g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
}

// The layout below `id`, `depth` levels deep (-1: all of it).
GVariant* layout(const Core* core, int id, int depth, const std::vector<std::string>& names) {
    // The menu is flat, so only the root can have children. Depth 0 gives the root's properties
    // alone; depth 1 adds the entries, each called with depth 0; -1 never reaches 0 and gives the
    // same full result.
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRootId && depth != 0) {
        for (const TrayMenuEntry& e : core->content.menu)
            g_variant_builder_add(&children, "v", layout(core, e.id, depth - 1, names));
    }
    // The tuple consumes both the floating properties and the builder, so neither is released
    // here.
    return g_variant_new("(i@a{sv}av)", id, entryProperties(core, id, names), &children);
}

// Copies the strings, so the caller may release the variant straight afterwards.
std::vector<std::string> stringList(GVariant* strv) {
    std::vector<std::string> out;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(strv, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(items[i]);
    // Only the array belongs to us; the strings it points to are owned by the variant, so a plain
    // g_free is right and g_strfreev would not be.
    g_free(items);
    return out;
}

// The chosen entry reaches the owner from the main loop, once the method has
// been answered: quitting destroys the item whose method is running.
void choose(Core* core, int id) {
    // Carries its own reference to the core, since the item may be destroyed before the main loop
    // gets to the idle callback.
    struct Choice {
        Core* core;
        int id;
        std::string token;
    };
    // The token moves into this choice. When a group of events holds two clicks, the first choice
    // gets the token and the second an empty string.
    auto* choice = new Choice{ref(core), id, std::move(core->activationToken)};
    // A moved-from string has no specified content, so it is emptied explicitly.
    core->activationToken.clear();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Choice*>(data);
            // The handler may destroy the item. The core, and with it the function object being
            // run, survives until the destroy notification below drops the reference.
            if (c->core->alive && c->core->events.chosen) c->core->events.chosen(c->id, c->token);
            return G_SOURCE_REMOVE;
        },
        choice,
        [](gpointer data) {
            // GLib runs this once the source is removed, whether or not the callback above had
            // anything to do.
            auto* c = static_cast<Choice*>(data);
            unref(c->core);
            delete c;
        });
}

// Answers the call, which uses up the invocation: callers must return at once and not answer
// again. The void result lets them write that as a single return statement.
void invalidId(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
}

// Dispatches by method name. Each branch must answer the invocation exactly once, as GDBus hands
// over a reference that the answer consumes, and a caller left without one would wait for its
// timeout.
void menuMethod(Core* core, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        const std::vector<std::string> wantedNames = stringList(names);
        g_variant_unref(names);
        if (!knownId(core, parent)) return invalidId(invocation, parent);
        // Without the clamp, the smallest 32-bit value less one would overflow in the recursion.
        // Example: -7 becomes -1, and the entries are then built with -2, which still counts as
        // unlimited.
        depth = std::max(depth, -1);  // every negative depth is all of it; the layout counts it down
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, layout(core, parent, depth, wantedNames)));
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const std::vector<std::string> wantedNames = stringList(names);
        gsize n = 0;
        // Points into the memory of `ids`, so that variant is released only after the loop over
        // the list.
        const auto* idList = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
        if (n == 0) {  // none named: all of them
            g_variant_builder_add(&builder, "(i@a{sv})", kRootId, entryProperties(core, kRootId, wantedNames));
            for (const TrayMenuEntry& e : core->content.menu)
                g_variant_builder_add(&builder, "(i@a{sv})", e.id, entryProperties(core, e.id, wantedNames));
        }
        // Unknown ids are left out of the answer rather than failing the whole call; an id named
        // twice is answered twice.
        for (gsize i = 0; i < n; ++i)
            if (knownId(core, idList[i]))
                g_variant_builder_add(&builder, "(i@a{sv})", idList[i],
                                      entryProperties(core, idList[i], wantedNames));
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (!knownId(core, id)) return invalidId(invocation, id);
        // Asks for the one property by name and looks it up in the small result. The dictionary is
        // sunk first to get a reference that can be released after the lookup.
        GVariant* props = g_variant_ref_sink(entryProperties(core, id, {property}));
        GVariant* value = g_variant_lookup_value(props, property, nullptr);
        g_variant_unref(props);
        // The entry exists but has no such property, for instance "label" on the root.
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "menu entry %d has no property %s", id, property);
            return;
        }
        // The lookup returned a full reference, and packing the value adds another, so ours is
        // dropped afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!knownId(core, id)) return invalidId(invocation, id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Other events, and clicks on the root itself, are acknowledged without effect.
        if (std::string(event) == "clicked" && id != kRootId) choose(core, id);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Clicks are collected first and queued after the reply, in the order they came.
        std::vector<int> clicked;
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        // g_variant_iter_loop releases `data` from the previous round itself. For that the
        // variables must start out initialised, and leaving the loop early would require releasing
        // `data` by hand.
        while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &timestamp)) {
            if (!knownId(core, id)) {
                // An unknown id is reported back in the reply while the remaining events still
                // count.
                g_variant_builder_add(&errors, "i", id);
            } else if (std::string(event) == "clicked" && id != kRootId) {
                clicked.push_back(id);
            }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (int c : clicked) choose(core, c);
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!knownId(core, id)) return invalidId(invocation, id);
        // The layout is fixed, so a host never has to fetch it again before opening the menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_loop(ids, "i", &id))
            if (!knownId(core, id)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(ids);
        // The first list, the menus needing an update, is always empty for the same reason; only
        // the unknown ids vary.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

// Every method gets an empty reply, whether or not it had an effect.
void itemMethod(Core* core, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "ProvideXdgActivationToken") {
        const gchar* token = nullptr;
        // The pointer borrows from `parameters`; the cleaned token is a copy. A later accepted
        // token replaces one not yet used, while a rejected one leaves the earlier in place.
        g_variant_get(parameters, "(&s)", &token);
        // Any peer on the session bus may call this: a token the channel would not take is ignored.
        if (std::string clean = cleanStartupId(token); !clean.empty()) core->activationToken = std::move(clean);
    }
    // Activate, SecondaryActivate, ContextMenu and Scroll: the item is a menu
    // (ItemIsMenu), and a click does nothing but open it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Shared by both exported objects; the interface name tells them apart.
void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // A call may already be queued for dispatch when the object is unregistered, so it can arrive
    // after the item has ended.
    if (!core->alive) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "gone");
        return;
    }
    if (std::string(interface) == "com.canonical.dbusmenu") {
        menuMethod(core, method, parameters, invocation);
    } else {
        itemMethod(core, method, parameters, invocation);
    }
}

// Strings from the content go into variants as they are, so they must be valid UTF-8.
GVariant* itemProperty(Core* core, const std::string& name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("corvane");
    // The tooltip text serves as title too.
    if (name == "Title") return g_variant_new_string(core->content.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // GDBus releases what a getter returns, so the shared array needs an extra reference here; the
    // other branches return new floating values.
    if (name == "IconPixmap") return g_variant_ref(core->pixmaps);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return emptyPixmaps();
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), core->content.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // IconThemePath, IconName and the overlay and attention names: none.
    return g_variant_new_string("");
}

// Returning the fallback for any other name is enough, because GDBus only asks for properties
// declared in the introspection data.
GVariant* menuProperty(Core* core, const std::string& name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string(core->content.rightToLeft ? "rtl" : "ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// A getter that returns null must set the error, as the branch for an ended item does.
GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                      GError** error, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (!core->alive) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "gone");
        return nullptr;
    }
    return std::string(interface) == "com.canonical.dbusmenu" ? menuProperty(core, property)
                                                               : itemProperty(core, property);
}

// The null entry is the property setter.
const GDBusInterfaceVTable kVTable = {methodCall, getProperty, nullptr, {}};

// Completion of the RegisterStatusNotifierItem call. It also runs with an error when the
// connection was closed meanwhile, so the reference taken for the call is always given back here.
void registered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* core = static_cast<Core*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    // If the watcher has vanished since the call was made, watcherVanished has already set the
    // state, and a late reply must not set it back to shown.
    if (core->alive && !core->watcherOwner.empty()) setShown(core, error == nullptr);
    if (error != nullptr) g_error_free(error);
    unref(core);
}

// Registers the item under the connection's unique name, which is there from
// the start and goes only with the connection. A well-known name of its own
// would be a second name for hosts to follow: GNOME's AppIndicator extension
// watches that one too and drops the item it has just read when the name's
// owner turns up while its property reads are under way.
void registerWithWatcher(Core* core) {
    if (core->watcherOwner.empty()) return;
    // Addressed to the watcher's unique name, so the call reaches the very process the watch
    // reported and fails if that one has gone. The call does not block; a watcher silent for 5
    // seconds counts as a failed registration.
    g_dbus_connection_call(core->connection, core->watcherOwner.c_str(), kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(core->connection)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, registered, ref(core));
}

// Runs from the main loop, for a watcher present at the start as well as for one that comes later,
// so a restarted watcher gets the item registered again.
void watcherAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (!core->alive) return;
    core->watcherOwner = owner;
    registerWithWatcher(core);
}

void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (!core->alive) return;
    // Cleared before the state is reported, so that a registration still pending cannot switch it
    // back.
    core->watcherOwner.clear();
    setShown(core, false);
}

// Asks the bus directly and waits for the answer, at most 2 seconds, because the name watch
// reports only once the main loop runs. An error or a timeout counts as no watcher.
bool watcherPresent(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    return present;
}

// A thin owner around the shared core: the constructor exports the objects and then starts the
// watch, the watch callbacks do the registering, and the destructor cuts all of it off from the
// owner.
class GioStatusNotifierItem : public StatusNotifierItem {
public:
    GioStatusNotifierItem(GDBusConnection* connection, StatusNotifierContent content, StatusNotifierEvents events)
        : core_(new Core) {
        core_->connection = connection;  // owned from here
        // Built before the content is moved away in the next step.
        core_->pixmaps = buildPixmaps(content.pixmaps);
        core_->content = std::move(content);
        core_->events = std::move(events);

        // The two lookups below borrow from this node; it can be released after them because the
        // registrations keep their own references to the interface descriptions.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Both objects are exported before the watch starts, since a host may read them as soon as
        // the item is registered with the watcher.
        core_->itemRegistration = g_dbus_connection_register_object(
            connection, kItemPath, g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem"), &kVTable,
            ref(core_), unref, nullptr);
        core_->menuRegistration = g_dbus_connection_register_object(
            connection, kMenuPath, g_dbus_node_info_lookup_interface(node, "com.canonical.dbusmenu"), &kVTable,
            ref(core_), unref, nullptr);
        g_dbus_node_info_unref(node);

        // A watcher there now takes the item at once: the toolkit's tray need not show meanwhile.
        core_->shown = watcherPresent(connection);
        core_->watchId = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        watcherAppeared, watcherVanished, ref(core_), unref);
    }

    ~GioStatusNotifierItem() override {
        // First, so that nothing triggered by the teardown reaches the owner's event handlers.
        core_->alive = false;
        g_bus_unwatch_name(core_->watchId);
        if (core_->itemRegistration != 0) g_dbus_connection_unregister_object(core_->connection, core_->itemRegistration);
        if (core_->menuRegistration != 0) g_dbus_connection_unregister_object(core_->connection, core_->menuRegistration);
        // Answers already given go out first (a host's click on "Quit" ends here).
        // The connection's end then takes its unique name off the bus, which
        // tells the watcher that the item has left; callbacks still pending find
        // it closed.
        g_dbus_connection_flush_sync(core_->connection, nullptr, nullptr);
        g_dbus_connection_close_sync(core_->connection, nullptr, nullptr);
        // Gives up the item's own reference. The core may live on until GLib has released the
        // watch, pending calls and queued choices.
        unref(core_);
    }

    bool shown() const override { return core_->shown; }

private:
    // Shared through its reference count: released with unref, not deleted directly.
    Core* core_;
};

}  // namespace

// Returns null when the bus at `address` cannot be reached, and the events are then never called.
// The message-bus flag makes GLib say hello to the bus, which yields the unique name the
// registration depends on.
std::unique_ptr<StatusNotifierItem> busStatusNotifierItem(const std::string& address, StatusNotifierContent content,
                                                          StatusNotifierEvents events) {
    // A connection of the item's own: the process's shared one would end the
    // process when the bus goes away.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) return nullptr;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The item takes over the connection; it is not released here.
    return std::make_unique<GioStatusNotifierItem>(connection, std::move(content), std::move(events));
}

std::unique_ptr<StatusNotifierItem> sessionStatusNotifierItem(StatusNotifierContent content,
                                                              StatusNotifierEvents events) {
    // Only a bus the session names: GLib would otherwise start one of its own
    // for an X11 display, which no tray host serves.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The usual place of a systemd user bus socket. The overload with an error code turns a failed
    // lookup into false instead of an exception.
    const bool userBus = runtimeDir != nullptr && *runtimeDir != '\0' &&
                         std::filesystem::exists(std::filesystem::path(runtimeDir) / "bus", ec);
    // Example: with no address set and XDG_RUNTIME_DIR=/run/user/1000, the item is attempted only
    // if /run/user/1000/bus exists.
    if ((address == nullptr || *address == '\0') && !userBus) return nullptr;
    // GLib settles on the address; it returns a string of ours to free, or null on failure.
    gchar* busAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (busAddress == nullptr) return nullptr;
    auto item = busStatusNotifierItem(busAddress, std::move(content), std::move(events));
    g_free(busAddress);
    return item;
}

// The toolkit's own tray icon needs an X11 display. Under Wayland, in a build without X11 support,
// or before GTK has opened a display, the answer is false.
bool toolkitTrayPossible() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
#else
    return false;
#endif
}

}  // namespace corvane::ui
