"""A Wayland desktop for the end-to-end tests: a headless sway, optionally with
swaybar as the StatusNotifier watcher and tray host, on a private session bus;
and the panel's side of that bus, read and driven as a tray host does.

sway refuses to run as root, so it runs as nobody with a runtime directory of
that user's own; the tests (root) reach its socket through the absolute path.
The session bus lets both users in. Debian packages: sway (with swaybar),
grim, python3-gi.

`SessionBus` is a dbus-daemon for both users. `Sway` starts the compositor
and waits for its socket and its IPC; `tree()` is `swaymsg -t get_tree`,
`windows(app_id)` the matching views, `screenshot()` a grim picture.
`Panel` reads a StatusNotifier item and its D-Bus menu over the bus.
`Watcher` is a StatusNotifier watcher of the test's own (a small program on
the bus), which can be started and ended at will.
"""
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_env
import xscreen
from xdisplay import end_process

NOBODY = pwd.getpwnam("nobody")
WATCHER_NAME = "org.kde.StatusNotifierWatcher"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class WaylandUnavailable(Exception):
    """sway, grim or the session bus is missing or did not start."""


def _gio():
    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        return Gio, GLib
    except (ImportError, ValueError) as exc:
        raise WaylandUnavailable(f"python3-gi is missing: {exc}") from exc


class SessionBus:
    """A dbus-daemon that both root and nobody may use."""

    def __init__(self, timeout=20.0):
        if shutil.which("dbus-daemon") is None:
            raise WaylandUnavailable("dbus-daemon is not installed (Debian package dbus)")
        self.dir = tempfile.mkdtemp(prefix="corvane-bus-")
        os.chmod(self.dir, 0o755)
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=os.path.join(self.dir, "bus")))
        self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "dbus-daemon", "--nofork",
                                      f"--config-file={config}", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            raise WaylandUnavailable(f"dbus-daemon did not start: {self.proc.stderr.read().decode(errors='replace')}")

    def stop(self):
        end_process(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Sway:
    """A headless sway as nobody on `bus`; with `bar`, swaybar is the tray's
    watcher and host. The output has `size` pixels, shown at `scale`."""

    def __init__(self, bus, bar=True, scale=1, size=(1280, 800), timeout=30.0):
        for tool in ("sway", "swaymsg", "grim"):
            if shutil.which(tool) is None:
                raise WaylandUnavailable(f"{tool} is not installed (Debian package {'grim' if tool == 'grim' else 'sway'})")
        self.bus = bus
        self.scale = scale
        self.runtime_dir = tempfile.mkdtemp(prefix="corvane-sway-")
        os.chown(self.runtime_dir, NOBODY.pw_uid, NOBODY.pw_gid)
        os.chmod(self.runtime_dir, 0o700)
        config = os.path.join(self.runtime_dir, "config")
        lines = [f"output HEADLESS-1 mode {size[0]}x{size[1]} scale {scale}",
                 "focus_on_window_activation focus",
                 "font pango:DejaVu Sans 10"]
        if bar:
            lines += ["bar {", "  id tray", "  position top", "  tray_output *", "  tray_padding 2", "}"]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chown(config, NOBODY.pw_uid, NOBODY.pw_gid)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime_dir,
               "XDG_RUNTIME_DIR": self.runtime_dir, "DBUS_SESSION_BUS_ADDRESS": bus.address,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_HEADLESS_OUTPUTS": "1", "LANG": "C.UTF-8"}
        self.log_path = os.path.join(tempfile.gettempdir(), f"corvane-sway-{os.getpid()}-{id(self)}.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", f"--reuid={NOBODY.pw_uid}",
                                      f"--regid={NOBODY.pw_gid}", "--clear-groups", "--", "sway", "-c", config],
                                     env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        try:
            self._wait_ready(timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise WaylandUnavailable(f"sway ended with code {self.proc.returncode}: {self.log()[-2000:]}")
            names = os.listdir(self.runtime_dir)
            sockets = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            if sockets and ipc:
                self.wayland_display = os.path.join(self.runtime_dir, sockets[0])
                self.ipc = os.path.join(self.runtime_dir, ipc[0])
                try:
                    self.tree()
                    return
                except (subprocess.CalledProcessError, ValueError):
                    pass
            if time.monotonic() > deadline:
                raise WaylandUnavailable(f"sway did not start in {timeout} s: {self.log()[-2000:]}")
            time.sleep(0.05)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", "-s", self.ipc, *args], capture_output=True, text=True, timeout=20,
                              check=True).stdout

    def tree(self):
        return json.loads(self.swaymsg("-r", "-t", "get_tree"))

    def windows(self, app_id):
        """Every view of `app_id` in the tree (a hidden window has none)."""
        found, pending = [], [self.tree()]
        while pending:
            node = pending.pop()
            if node.get("app_id") == app_id:
                found.append(node)
            pending.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def wait_windows(self, app_id, check, timeout=20.0):
        """Reads the views of `app_id` until `check(views)` holds; returns
        (True, views), or (False, the last views) after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            views = self.windows(app_id)
            if check(views) or time.monotonic() > deadline:
                return check(views), views
            time.sleep(0.05)

    def app_env(self):
        """What a native Wayland client of this compositor needs in its environment."""
        return {"WAYLAND_DISPLAY": self.wayland_display, "GDK_BACKEND": "wayland", "DISPLAY": None,
                "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def version(self):
        """sway's version as numbers: (1, 7) on Debian 12, (1, 10, 1) on Debian 13."""
        said = subprocess.run(["sway", "--version"], capture_output=True, text=True, timeout=20).stdout
        found = re.search(r"(\d+)\.(\d+)(?:\.(\d+))?", said)
        if found is None:
            raise AssertionError(f"no version in sway --version: {said!r}")
        return tuple(int(n) for n in found.groups() if n is not None)

    def exec_token(self, timeout=10.0):
        """The activation token sway hands a program it starts itself (`exec`,
        as a key binding does), or None from a sway that hands none (before
        1.9). The program started is a shell, run as nobody, that writes it down."""
        path = os.path.join(self.runtime_dir, f"exec-token-{time.monotonic_ns()}")
        self.swaymsg("exec", f'printf %s "$XDG_ACTIVATION_TOKEN" > {path}.new && mv {path}.new {path}')
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError(f"sway's exec wrote no {path} in {timeout} s")
            time.sleep(0.05)
        with open(path) as f:
            token = f.read().strip()
        os.unlink(path)
        return token or None

    def activation_token(self, app_id="corvane"):
        """A fresh activation token of this compositor, asked for as a launcher
        does before it starts `app_id` (see activation_token.c)."""
        done = subprocess.run([e2e_env.ACTIVATION_TOKEN, app_id], capture_output=True, text=True, timeout=20,
                              env=dict(os.environ, WAYLAND_DISPLAY=self.wayland_display,
                                       XDG_RUNTIME_DIR=self.runtime_dir))
        if done.returncode != 0 or not done.stdout.strip():
            raise AssertionError(f"no activation token (code {done.returncode}): {done.stderr.strip()}")
        return done.stdout.strip()

    def screenshot(self, path=None, box=None):
        """The output's pixels (only those of `box`, x, y, w, h in the layout's
        units, as the tree gives them) as an xscreen.Picture at the output's
        own resolution; kept as PNG at `path` when given."""
        argv = ["grim", "-t", "ppm"]
        if box is not None:
            x, y, w, h = box
            argv += ["-g", f"{x},{y} {w}x{h}"]
        data = subprocess.run(argv + ["-"], env=dict(os.environ, WAYLAND_DISPLAY=self.wayland_display,
                                                     XDG_RUNTIME_DIR=self.runtime_dir),
                              capture_output=True, timeout=30, check=True).stdout
        picture = _ppm(data)
        if path is not None:
            picture.save(path)
        return picture

    def stop(self):
        end_process(self.proc)
        self._log.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def _ppm(data):
    """A binary PPM (P6, 8-bit) as an xscreen.Picture at the origin."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, width, height, depth = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or depth != 255:
        raise ValueError("only 8-bit binary PPM is read here")
    rows = [data[pos + y * width * 3:pos + (y + 1) * width * 3] for y in range(height)]
    return xscreen.Picture((0, 0), width, height, rows)


class Panel:
    """The tray host's side of the bus: finds the items a watcher holds and
    reads and drives them, as swaybar, waybar or Plasma do."""

    def __init__(self, bus_address):
        Gio, GLib = _gio()
        self.Gio, self.GLib = Gio, GLib
        self.conn = Gio.DBusConnection.new_for_address_sync(
            bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def close(self):
        self.conn.close_sync(None)

    def call(self, name, path, interface, method, args=None, reply_type=None):
        return self.conn.call_sync(name, path, interface, method, args, reply_type,
                                   self.Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         self.GLib.Variant("(ss)", (interface, prop)))[0]

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         self.GLib.Variant("(s)", (name,)))[0]

    def owner_pid(self, name):
        """The process id of the connection that owns `name`."""
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", self.GLib.Variant("(s)", (name,)))[0]

    def items(self):
        """The items the watcher holds, as (bus name, object path); none without a watcher."""
        if not self.has_owner(WATCHER_NAME):
            return []
        try:
            entries = self.property(WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME,
                                    "RegisteredStatusNotifierItems")
        except self.GLib.Error:
            return []
        found = []
        for entry in entries:
            if "@" in entry:  # GNOME's AppIndicator extension: name@path, the path empty when not given
                name, _, path = entry.partition("@")
            else:
                name, slash, path = entry.partition("/")
                path = "/" + path if slash else ""
            found.append((name, path or "/StatusNotifierItem"))
        return found

    def wait_items(self, check, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            items = self.items()
            if check(items) or time.monotonic() > deadline:
                return check(items), items
            time.sleep(0.05)

    def item_properties(self, item):
        name, path = item
        return self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         self.GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]

    def menu(self, item):
        """The item's menu as [(id, label)], read as a host does before it opens it."""
        name, path = item
        menu_path = self.property(name, path, "org.kde.StatusNotifierItem", "Menu")
        self.call(name, menu_path, "com.canonical.dbusmenu", "AboutToShow", self.GLib.Variant("(i)", (0,)))
        _, (root, _, children) = self.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                           self.GLib.Variant("(iias)", (0, -1, [])))
        return [(child[0], child[1].get("label")) for child in children]

    def provide_token(self, item, token):
        """Hands the item an activation token for its next command, as Plasma does before a click."""
        name, path = item
        self.call(name, path, "org.kde.StatusNotifierItem", "ProvideXdgActivationToken",
                  self.GLib.Variant("(s)", (token,)))

    def click(self, item, label):
        """Clicks the menu entry `label` as a host does (Event "clicked")."""
        name, path = item
        menu_path = self.property(name, path, "org.kde.StatusNotifierItem", "Menu")
        ids = [i for i, text in self.menu(item) if text == label]
        if not ids:
            raise AssertionError(f"no menu entry {label!r} in {self.menu(item)}")
        self.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                  self.GLib.Variant("(isvu)", (ids[0], "clicked", self.GLib.Variant("s", ""), 0)))


WATCHER_PROGRAM = r'''
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
 <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
 <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
 <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
 <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
 <property name='ProtocolVersion' type='i' access='read'/>
</interface></node>"""
items = []

def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        entry = service if not service.startswith("/") else sender + service
        if entry not in items:
            items.append(entry)
        print("registered " + entry, flush=True)
    invocation.return_value(None)

def get(conn, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]

conn = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
conn.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get, None)
Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("watching", flush=True), lambda *a: sys.exit(3))
GLib.MainLoop().run()
'''


class Watcher:
    """A StatusNotifier watcher of the test's own on `bus_address`, running
    until `stop()`; `registered` lists what items registered with it."""

    def __init__(self, bus_address, timeout=20.0):
        from lines import LineLog
        self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", "-c",
                                      WATCHER_PROGRAM, bus_address],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = LineLog(self.proc.stdout, "watcher stdout")
        self.out.wait_for("watching", 0, timeout)

    def registered(self):
        return [t.split(" ", 1)[1] for t in self.out.texts() if t.startswith("registered ")]

    def stop(self):
        end_process(self.proc)
        self.out.wait_closed(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
