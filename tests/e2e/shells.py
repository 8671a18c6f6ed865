"""The desktops most users run, headless, for the end-to-end tests: GNOME
Shell with its AppIndicator extension (the tray of Ubuntu's GNOME), each on a
private session bus shared by the shell (as nobody) and the application
(root), in the test program's private mount namespace.

These shells are large installs: `make test-desktops` installs them and runs
the programs that use this module; `make test` does not.

`GnomeShell` starts `gnome-shell --headless --wayland` on a virtual monitor,
with Xwayland for X11 clients, and waits until the extension owns the
StatusNotifier watcher's name. The shell needs some system bus (a second
private bus, with nothing on it) and dies at start when /run/systemd/seats exists without
logind: /run/systemd is covered by an empty tmpfs in the namespace. Its
settings come from schemas compiled with an override of the test's own
(the extension enabled, no welcome dialog), read through GSETTINGS_SCHEMA_DIR
with the memory backend, so that nothing of the machine's dconf is read or
written. The shell opens its overview at start; Escape, pressed through
org.gnome.Mutter.RemoteDesktop, closes it. The window list comes from
org.gnome.Shell.Introspect.GetWindows, which answers only allow-listed
callers: the test's connection owns the portal's name first.
"""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

import fakeusb
import wayland
from xdisplay import end_process

NOBODY = wayland.NOBODY
EXTENSION = "ubuntu-appindicators@ubuntu.com"
# A name GNOME Shell lets call its Introspect interface.
ALLOWED_CALLER = "org.freedesktop.impl.portal.desktop.gnome"
SCHEMA_OVERRIDE = f"""[org.gnome.shell]
enabled-extensions=['{EXTENSION}']
welcome-dialog-last-shown-version='9999'

[org.gnome.desktop.interface]
enable-animations=false

[org.gnome.desktop.screensaver]
lock-enabled=false
idle-activation-enabled=false

[org.gnome.desktop.session]
idle-delay=uint32 0
"""
KEY_ESCAPE = 0xff1b


class ShellUnavailable(Exception):
    """The shell is not installed or did not start."""


def _require(*tools):
    for tool, package in tools:
        if shutil.which(tool) is None and not os.path.exists(tool):
            raise ShellUnavailable(f"{tool} is not installed (Debian package {package}; `make test-desktops` "
                                   f"installs it)")


def _hide_systemd():
    """An empty /run/systemd in this mount namespace: the shell takes a
    /run/systemd/seats without logind for a broken session and ends."""
    if os.path.isdir("/run/systemd") and not os.path.ismount("/run/systemd"):
        fakeusb.mount("tmpfs", "/run/systemd", "tmpfs", fakeusb.MS_NOSUID, "mode=755")


def _schemas(directory):
    """The system's schemas with the test's override, compiled into `directory`."""
    for path in glob.glob("/usr/share/glib-2.0/schemas/*"):
        if path.endswith((".xml", ".override")):
            shutil.copy(path, directory)
    with open(os.path.join(directory, "zz_corvane-e2e.gschema.override"), "w") as f:
        f.write(SCHEMA_OVERRIDE)
    subprocess.run(["glib-compile-schemas", directory], check=True, capture_output=True, timeout=60)


class GnomeShell:
    """A headless GNOME Shell (Wayland, with Xwayland) as nobody on `bus`
    (a wayland.SessionBus), its AppIndicator extension the StatusNotifier
    watcher and host."""

    def __init__(self, bus, size=(1280, 800), timeout=90.0, applications=(), programs=()):
        _require(("gnome-shell", "gnome-shell"), ("Xwayland", "xwayland"),
                 (f"/usr/share/gnome-shell/extensions/{EXTENSION}", "gnome-shell-extension-appindicator"))
        self.bus = bus
        self.Gio, self.GLib = wayland._gio()
        self.system_bus = None
        self.proc = None
        self._log = None
        self.runtime_dir = tempfile.mkdtemp(prefix="corvane-gnome-")
        try:
            _hide_systemd()
            fakeusb.privatise_x_sockets()  # Xwayland's sockets: this namespace's own, writable by the shell
            self.system_bus = wayland.SessionBus()  # as the system bus: the shell needs one, with nothing on it
            os.chown(self.runtime_dir, NOBODY.pw_uid, NOBODY.pw_gid)
            os.chmod(self.runtime_dir, 0o700)
            home = os.path.join(self.runtime_dir, "home")
            schemas = os.path.join(self.runtime_dir, "schemas")
            os.makedirs(schemas)
            _schemas(schemas)
            os.makedirs(home)
            # The desktop files of `applications` as installed ones: the shell names each window's app by them.
            data = os.path.join(self.runtime_dir, "data")
            os.makedirs(os.path.join(data, "applications"))
            for path in applications:
                shutil.copy(path, os.path.join(data, "applications"))
            # The shell (GLib) takes a desktop file whose program is not on its PATH
            # for none: a stand-in of each name in `programs` (the shell never runs it).
            bin_dir = os.path.join(self.runtime_dir, "bin")
            os.makedirs(bin_dir)
            for name in programs:
                with open(os.path.join(bin_dir, name), "w") as f:
                    f.write("#!/bin/sh\nexit 0\n")
                os.chmod(os.path.join(bin_dir, name), 0o755)
            for d in (home, schemas):
                os.chown(d, NOBODY.pw_uid, NOBODY.pw_gid)
            env = {"PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "USER": NOBODY.pw_name,
                   "XDG_RUNTIME_DIR": self.runtime_dir, "DBUS_SESSION_BUS_ADDRESS": bus.address,
                   "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus.address, "GSETTINGS_SCHEMA_DIR": schemas,
                   "GSETTINGS_BACKEND": "memory", "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                   "LANG": "C.UTF-8", "LIBGL_ALWAYS_SOFTWARE": "1", "NO_AT_BRIDGE": "1",
                   "XDG_DATA_DIRS": f"{data}:/usr/local/share:/usr/share"}
            self.log_path = os.path.join(tempfile.gettempdir(), f"corvane-gnome-{os.getpid()}-{id(self)}.log")
            self._log = open(self.log_path, "wb")
            self.proc = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", f"--reuid={NOBODY.pw_uid}", f"--regid={NOBODY.pw_gid}",
                 "--clear-groups", "--", "gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                 f"{size[0]}x{size[1]}", "--wayland-display=wayland-0"],
                env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
            self.conn = self.Gio.DBusConnection.new_for_address_sync(
                bus.address,
                self.Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | self.Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            self._own(ALLOWED_CALLER)
            self._wait_ready(timeout)
            self.wayland_display = os.path.join(self.runtime_dir, "wayland-0")
            self._remote = None
            self.wait_for(lambda: self._has_owner("org.gnome.Mutter.RemoteDesktop"), "mutter's remote desktop", 30)
            self._leave_overview(30)
        except BaseException:
            self.stop()
            raise

    # --- start ---------------------------------------------------------------
    def _own(self, name):
        reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          self.GLib.Variant("(su)", (name, 4)))
        if reply[0] not in (1, 4):
            raise ShellUnavailable(f"could not own {name} on the session bus")

    def _has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         self.GLib.Variant("(s)", (name,)))[0]

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise ShellUnavailable(f"gnome-shell ended with code {self.proc.returncode}: {self.log()[-3000:]}")
            if (os.path.exists(os.path.join(self.runtime_dir, "wayland-0")) and self._has_owner("org.gnome.Shell")
                    and self._has_owner(wayland.WATCHER_NAME)):
                return
            if time.monotonic() > deadline:
                raise ShellUnavailable(f"gnome-shell did not start with its extension in {timeout} s: "
                                       f"{self.log()[-3000:]}")
            time.sleep(0.2)

    def _leave_overview(self, timeout):
        """Escape until the overview the shell opens at start is closed (a key
        pressed while it still opens is lost)."""
        deadline = time.monotonic() + timeout
        while self.overview_active():
            if time.monotonic() > deadline:
                raise ShellUnavailable(f"the shell's overview did not close in {timeout} s")
            self.press(KEY_ESCAPE)
            time.sleep(0.5)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc is not None:
            end_process(self.proc)
        if self._log is not None:
            self._log.close()
        if self.system_bus is not None:
            self.system_bus.stop()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)

    # --- the session bus ---------------------------------------------------------
    def call(self, name, path, interface, method, args=None, timeout=20000):
        return self.conn.call_sync(name, path, interface, method, args, None, self.Gio.DBusCallFlags.NONE,
                                   timeout, None).unpack()

    def wait_for(self, check, what, timeout):
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not within {timeout} s")
            time.sleep(0.1)

    def overview_active(self):
        return self.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                         self.GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")))[0]

    # --- what a client needs ---------------------------------------------------
    def app_env(self):
        """A native Wayland client of this shell."""
        return {"WAYLAND_DISPLAY": self.wayland_display, "GDK_BACKEND": "wayland", "DISPLAY": None,
                "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def x11_env(self):
        """An X11 client of the shell's Xwayland."""
        public = re.search(r"Using public X11 display (:\d+)", self.log())
        cookies = glob.glob(os.path.join(self.runtime_dir, ".mutter-Xwaylandauth.*"))
        if public is None or not cookies:
            raise AssertionError(f"no Xwayland of the shell (cookies {cookies})")
        return {"DISPLAY": public.group(1), "XAUTHORITY": cookies[0], "GDK_BACKEND": "x11",
                "WAYLAND_DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    # --- the shell's own view ----------------------------------------------------
    def windows(self):
        """The shell's windows as {id: properties} (title, app-id: the desktop
        file the shell matched it to, or window:N; client-type, is-hidden,
        has-focus, wm-class ...), as its Introspect interface tells them."""
        return self.call("org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect",
                         "GetWindows")[0]

    def app_windows(self, title="Corvane"):
        return [w for w in self.windows().values() if w.get("title") == title]

    def wait_windows(self, check, timeout=20.0, title="Corvane"):
        deadline = time.monotonic() + timeout
        while True:
            found = self.app_windows(title)
            if check(found) or time.monotonic() > deadline:
                return check(found), found
            time.sleep(0.1)

    # --- keys, as the user presses them ------------------------------------------
    def _remote_session(self):
        if self._remote is None:
            path = self.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession")[0]
            self.call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
            self._remote = path
        return self._remote

    def press(self, *keysyms):
        """Presses the keys together (in order) and lets them go (in reverse)."""
        session = self._remote_session()
        for down in (True, False):
            for keysym in (keysyms if down else reversed(keysyms)):
                self.call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session",
                          "NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (keysym, down)))
        time.sleep(0.2)
