"""The application's window read over the accessibility bus (AT-SPI), and keys
typed into it through XTest.

One session D-Bus and one AT-SPI bus launcher per test program, on the
program's own X display. Start the application with `accessible=True` (see
AppProcess) after `start(display_name)`, so that its toolkit finds the bus."""
import atexit
import os
import shutil
import subprocess
import tempfile
import time
import warnings

import atspi_roles
import e2e_env
from xdisplay import WindowCloser, end_process

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
_session = None
Atspi = None


class AccessibilitySession:
    """A session bus and the AT-SPI bus launcher on `display_name`. Sets
    DISPLAY and DBUS_SESSION_BUS_ADDRESS in this process's environment: the
    AT-SPI client library here and every child started later use them."""

    def __init__(self, display_name, timeout=20.0):
        self.procs = []
        # The launcher names its bus's socket after the display number, in the
        # user's runtime directory: a directory of our own keeps it apart from
        # any other program's launcher on a display of the same number.
        self.runtime_dir = tempfile.mkdtemp(prefix="corvane-e2e-runtime-")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime_dir
        bus = subprocess.Popen(e2e_env.orphan_proof(["dbus-daemon", "--session", "--nofork", "--print-address=1"]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(bus)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError(f"dbus-daemon gave no address (exit code {bus.poll()})")
        os.environ["DISPLAY"] = display_name
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("NO_AT_BRIDGE", None)
        self.procs.append(subprocess.Popen(e2e_env.orphan_proof([LAUNCHER, "--launch-immediately"]),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        # Until the launcher owns its name, a program asking for the bus would
        # have the session bus start a second launcher.
        deadline = time.monotonic() + timeout
        while not self._launcher_ready():
            if time.monotonic() > deadline or self.procs[-1].poll() is not None:
                self.stop()
                raise RuntimeError(f"{LAUNCHER} did not take its bus name within {timeout} s")
            time.sleep(0.1)

    @staticmethod
    def _launcher_ready():
        asked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               capture_output=True, text=True)
        return asked.returncode == 0 and "boolean true" in asked.stdout

    def stop(self):
        for proc in reversed(self.procs):
            end_process(proc)
            if proc.stdout:
                proc.stdout.close()
        self.procs = []
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def start(display_name):
    """Starts the session once per program; loads the AT-SPI client library."""
    global _session, Atspi
    if _session is None:
        _session = AccessibilitySession(display_name)
        atexit.register(_session.stop)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ImportWarning)  # gi's importer predates exec_module
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi as atspi
        Atspi = atspi


def children(acc):
    try:
        return [acc.get_child_at_index(i) for i in range(acc.get_child_count())]
    except Exception:  # an object that went away meanwhile
        return []


def application(pid, timeout=20.0):
    """The application's root object on the bus, its cache cleared."""
    deadline = time.monotonic() + timeout
    while True:
        for app in children(Atspi.get_desktop(0)):
            try:
                if app.get_process_id() == pid:
                    app.clear_cache()
                    return app
            except Exception:
                continue
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} is not on the accessibility bus after {timeout} s")
        time.sleep(0.2)


def descendants(acc):
    pending = [acc]
    while pending:
        node = pending.pop(0)
        yield node
        pending.extend(children(node))


def role(acc):
    return atspi_roles.role_name(acc)


def name(acc):
    return acc.get_name() or ""


def has(acc, state):
    return acc is not None and acc.get_state_set().contains(getattr(Atspi.StateType, state.upper()))


def showing(acc):
    return has(acc, "showing")


def wait_for(pid, find, timeout=20.0, what="an object"):
    """Polls the whole window (cache cleared each time) until `find(root)`
    returns something other than None; returns it."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            found = find(application(pid, timeout))
        except Exception as exc:  # the tree changed under us; try again
            found, last = None, exc
        if found is not None:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} in the window of process {pid} after {timeout} s"
                                 + (f" (last error: {last})" if last else ""))
        time.sleep(0.2)


def first(root, test):
    return next((acc for acc in descendants(root) if test(acc)), None)


def set_text(acc, text):
    if not Atspi.EditableText.set_text_contents(acc, text):
        raise AssertionError("the entry refused its new text")


def grab_focus(acc):
    if not Atspi.Component.grab_focus(acc):
        raise AssertionError("the object refused the focus")


def press_key(display_name, pid, keysym_name, window_title="Corvane"):
    """Gives the X input focus to the process's window and presses and
    releases one key there through XTest."""
    from Xlib import X, XK
    from Xlib.ext import xtest
    closer = WindowCloser(display_name)
    try:
        win = closer.wait_for_window(pid, window_title)
        if win is None:
            raise AssertionError(f"no window {window_title!r} of process {pid}")
        d = closer.d
        win.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        code = d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        d.sync()
    finally:
        closer.close()
