"""Reads an application's window from outside, through the accessibility bus
(AT-SPI), as a screen reader does.

GTK 3 puts every native widget on the accessibility bus by itself (its ATK
bridge is built in), once three things hold for the application's process:

- a session D-Bus, named by DBUS_SESSION_BUS_ADDRESS;
- the accessibility bus launcher running on that session bus: it owns the name
  org.a11y.Bus there and starts the accessibility bus (a second dbus-daemon),
  on which the registry (at-spi2-registryd) is started on demand;
- NO_AT_BRIDGE not set (it switches the bridge off).

The application finds the accessibility bus through the launcher (an X root
window property, or the launcher's GetAddress on the session bus), so only
those two are handed to it.

GTK_MODULES is not needed with Debian 12's GTK 3 (gail and atk-bridge were
GTK 2 modules). `AccessibilityBus` starts the first two and gives the
environment for the application; `AccessibilityBus.snapshot` reads the
application's whole widget tree into plain `Node` objects.

The reading itself runs in a child /usr/bin/python3 (this file run as a
program), where python3-pyatspi lives, whatever Python runs the tests: a fresh
client each time, so nothing is cached between readings, and a client that
hangs is killed by its time-out.

What GTK shows there, as wxWidgets 3.2 builds the widgets: check boxes and
radio buttons carry their labels as names and the state "checked"; a static
text is a "label" named by its text; a list box is a "table" whose rows are
"table cell" children; a password entry has the role "password text"; a
bitmap button has no name of its own (its tooltip is its description; Corvane
names its switch buttons), and a search entry is named "Search" unless the
program names it; a disabled widget, or one inside a disabled container, lacks
the state "sensitive"; a widget hidden in its sizer lacks "showing". The
status bar wxWidgets draws itself is a nameless "panel" unless the program
says otherwise (Corvane makes it a "status bar" named by its text).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import atspi_roles

ATSPI_PYTHON = "/usr/bin/python3"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
NOT_FOUND_EXIT = 3


class AccessibilityError(Exception):
    """The accessibility bus or the application on it cannot be read."""


class Node:
    """One accessible object: role, name, description, states, the text of a
    text widget, its extents on the screen (x, y, width, height) and its
    children."""

    def __init__(self, data, parent=None):
        self.role = data["role"]
        self.name = data["name"]
        self.description = data["description"]
        self.states = frozenset(data["states"])
        self.text = data.get("text")
        self.extents = tuple(data["extents"]) if data.get("extents") else None
        self.actions = data.get("actions", [])
        self.labelled_by = data.get("labelled_by", [])  # the names of the objects that label it
        self.localized_role = data.get("localized_role", self.role)  # the role in the reader's words
        self.path = tuple(data["path"])
        self.parent = parent
        self.children = [Node(child, self) for child in data["children"]]

    # --- states ------------------------------------------------------------
    @property
    def checked(self):
        return "checked" in self.states

    @property
    def enabled(self):
        """Usable by the user: GTK's effective sensitivity, which includes
        every container above the widget."""
        return "sensitive" in self.states

    @property
    def showing(self):
        return "showing" in self.states

    @property
    def center(self):
        x, y, w, h = self.extents
        return x + w // 2, y + h // 2

    # --- searching ---------------------------------------------------------
    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find_all(self, role=None, name=None, description=None, where=None):
        return [n for n in self.walk()
                if (role is None or n.role == role) and (name is None or n.name == name)
                and (description is None or n.description == description) and (where is None or where(n))]

    def find(self, role=None, name=None, description=None, where=None):
        """The one node that matches; AssertionError (listing the nodes of that
        role) when there is none or more than one."""
        found = self.find_all(role, name, description, where)
        if len(found) == 1:
            return found[0]
        same_role = [f"{n.role!r} {n.name!r} {n.description!r}" for n in self.find_all(role)]
        raise AssertionError(f"{len(found)} nodes with role={role!r} name={name!r} description={description!r}; "
                             f"nodes of that role:\n  " + "\n  ".join(same_role))

    def ancestor(self, role=None, name=None):
        node = self.parent
        while node is not None and not ((role is None or node.role == role) and (name is None or node.name == name)):
            node = node.parent
        return node

    def group(self, caption):
        """The framed group (static box) captioned `caption`: a panel of that name."""
        return self.find("panel", caption)

    def labels(self):
        """The names of the labels below this node, in tree order."""
        return [n.name for n in self.walk() if n.role == "label"]

    def sibling_after(self):
        """The next child of the same parent, or None."""
        if self.parent is None:
            return None
        siblings = self.parent.children
        i = siblings.index(self)
        return siblings[i + 1] if i + 1 < len(siblings) else None

    def outline(self, depth=0):
        """The subtree as indented text, one node a line, for a test's record."""
        line = f"{'  ' * depth}[{self.role}] {self.name!r}"
        if self.description:
            line += f" desc={self.description!r}"
        if self.text is not None and self.text != self.name:
            line += f" text={self.text!r}"
        line += " {" + ", ".join(sorted(self.states)) + "}"
        if self.extents:
            line += " at {},{} {}x{}".format(*self.extents)
        return "\n".join([line] + [child.outline(depth + 1) for child in self.children])

    def __repr__(self):
        return f"Node({self.role!r}, {self.name!r})"


class AccessibilityBus:
    """A session D-Bus and the accessibility bus launcher for the X display
    `display_name`. Give `app_env()` to the application's environment.

    With `session_address` the launcher runs on that session bus, which its
    owner started and stops (a Wayland desktop's, where the tray's items are
    too); `display_name` None is a desktop without an X display."""

    def __init__(self, display_name, timeout=30.0, session_address=None):
        self.display_name = display_name
        self._procs = []
        self.address = session_address
        # The launcher names the accessibility bus's socket after the display
        # number only, in $XDG_RUNTIME_DIR/at-spi (else ~/.cache/at-spi): another
        # session on a display of the same number elsewhere (another test
        # program's Xvfb in its own namespace) would take it over or remove it.
        self.runtime_dir = tempfile.mkdtemp(prefix="corvane-atspi-")
        try:
            self._start(timeout)
        except BaseException:
            self.stop()
            raise

    def _start(self, timeout):
        for tool in ("dbus-daemon", "dbus-send"):
            if not _which(tool):
                raise AccessibilityError(f"{tool} is not installed (Debian package dbus)")
        if not os.access(BUS_LAUNCHER, os.X_OK):
            raise AccessibilityError(f"{BUS_LAUNCHER} is missing (Debian package at-spi2-core)")
        if self.address is None:
            self._start_session_bus(timeout)
        self._spawn([BUS_LAUNCHER, "--launch-immediately"])
        # Until the launcher owns org.a11y.Bus, asking for the name would have
        # the session bus start a launcher of its own.
        deadline = time.monotonic() + timeout
        while True:
            query = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.a11y.Bus"],
                                   env=self._env(), capture_output=True, text=True, timeout=timeout)
            if "boolean true" in query.stdout:
                break
            for proc in self._procs:
                if proc.poll() is not None:
                    raise AccessibilityError(f"{proc.args[4]} ended with code {proc.returncode}")
            if time.monotonic() > deadline:
                raise AccessibilityError(f"the accessibility bus launcher did not start in {timeout} s")
            time.sleep(0.05)

    def _start_session_bus(self, timeout):
        read_end, write_end = os.pipe()
        try:
            daemon = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  f"--print-address={write_end}"], pass_fds=[write_end])
            os.close(write_end)
            write_end = None
            self.address = _read_line(read_end, timeout, daemon).strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        if self.display_name is None:
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = self.display_name
        if self.address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env.pop("NO_AT_BRIDGE", None)
        return env

    def _spawn(self, argv, **kwargs):
        # Own process group: the launcher's children (the accessibility bus and
        # its registry) end with it in stop().
        proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *argv], env=self._env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True, **kwargs)
        self._procs.append(proc)
        return proc

    def app_env(self):
        """Entries for the application's environment; None means: remove."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": None}

    def stop(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, 15)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, 9)
                    proc.wait()
        self._procs = []
        shutil.rmtree(self.runtime_dir, ignore_errors=True)

    # --- reading and acting ------------------------------------------------
    def _client(self, args, timeout):
        try:
            done = subprocess.run([ATSPI_PYTHON, os.path.abspath(__file__), *args], env=self._env(),
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AccessibilityError(f"the AT-SPI client did not answer in {timeout} s ({' '.join(args)})") from None
        return done

    def snapshot(self, pid, app_name="corvane", timeout=20.0):
        """The application's tree (its root is the application node), once the
        process `pid` has registered as `app_name` on the accessibility bus."""
        deadline = time.monotonic() + timeout
        while True:
            done = self._client(["dump", app_name, str(pid)], timeout)
            if done.returncode == 0:
                return Node(json.loads(done.stdout))
            if done.returncode != NOT_FOUND_EXIT or time.monotonic() > deadline:
                raise AccessibilityError(f"no tree of {app_name!r} (pid {pid}) on the accessibility bus: "
                                         f"{done.stderr.strip() or done.returncode}")
            time.sleep(0.2)

    def wait_for(self, pid, condition, app_name="corvane", timeout=20.0):
        """Reads the tree until `condition(tree)` holds; returns (True, tree),
        or (False, the last tree) once `timeout` has passed."""
        deadline = time.monotonic() + timeout
        while True:
            tree = self.snapshot(pid, app_name, max(deadline - time.monotonic(), 5.0))
            try:
                if condition(tree):
                    return True, tree
            except AssertionError:
                pass
            if time.monotonic() > deadline:
                return False, tree
            time.sleep(0.1)

    def listen(self, pid, event_types, timeout=20.0):
        """Starts recording the accessibility events of `event_types` (such as
        "object:state-changed:sensitive") that the process `pid` sends, as a
        screen reader receives them; returns an `EventRecorder`, listening once
        this returns."""
        return EventRecorder(self, pid, event_types, timeout)

    def do_action(self, pid, path, action="click", app_name="corvane", timeout=20.0):
        """Performs the named action (e.g. "click" of a check box, "press" of a
        button) of the node at `path` (a Node's path), as an assistive tool does."""
        done = self._client(["action", app_name, str(pid), action, "/".join(map(str, path))], timeout)
        if done.returncode != 0:
            raise AccessibilityError(f"action {action!r} at {path}: {done.stderr.strip() or done.returncode}")


class EventRecorder:
    """A client on the accessibility bus that records the events it is sent
    until `stop()`, which returns them: each a dict with the event's "type",
    "detail1" and its source's "role" and "name"."""

    def __init__(self, bus, pid, event_types, timeout):
        self.proc = subprocess.Popen([ATSPI_PYTHON, os.path.abspath(__file__), "listen", "-", str(pid), *event_types],
                                     env=bus._env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        ready = self._first_line(timeout)
        if ready.strip() != "listening":
            self.stop()
            raise AccessibilityError(f"the event listener did not start: {ready!r}")

    def _first_line(self, timeout):
        import select
        if not select.select([self.proc.stdout], [], [], timeout)[0]:
            return ""
        return self.proc.stdout.readline()

    def stop(self, timeout=20.0):
        """Ends the recording; the events in the order received."""
        try:
            out, _ = self.proc.communicate("stop\n", timeout=timeout)
        except (subprocess.TimeoutExpired, BrokenPipeError, ValueError):
            self.proc.kill()
            out, _ = self.proc.communicate()
        return [json.loads(line) for line in (out or "").splitlines() if line.startswith("{")]


_buses = {}


def bus_for(display_name):
    """The accessibility bus of the X display `display_name`, started at the
    first call and stopped when the program ends: one per test program, as
    its display is."""
    if display_name not in _buses:
        import atexit
        _buses[display_name] = AccessibilityBus(display_name)
        atexit.register(_buses[display_name].stop)
    return _buses[display_name]


def _which(tool):
    return any(os.access(os.path.join(d, tool), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))


def _read_line(fd, timeout, proc):
    import select
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AccessibilityError("the session D-Bus did not report its address")
        chunk = os.read(fd, 256)
        if not chunk:
            raise AccessibilityError(f"the session D-Bus ended with code {proc.wait()}")
        data += chunk
    return data.decode()


# ---- the client side: runs in /usr/bin/python3 with pyatspi ----------------

TEXT_ROLES = {"text", "password text", "label", "entry"}


def _find_app(pyatspi, app_name, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.name == app_name and app.get_process_id() == pid:
                return app
        except Exception:
            continue  # an application that went away meanwhile
    return None


def _describe(pyatspi, acc, path):
    role = atspi_roles.role_name(acc)
    data = {"role": role, "name": acc.name or "", "description": acc.description or "", "path": path,
            "states": [pyatspi.stateToString(s) for s in acc.getState().getStates()], "children": []}
    if role in TEXT_ROLES:
        try:
            text = acc.queryText()
            data["text"] = text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        data["extents"] = [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        pass
    try:
        data["localized_role"] = acc.getLocalizedRoleName()
    except Exception:
        pass
    try:
        data["labelled_by"] = [relation.getTarget(i).name or "" for relation in acc.getRelationSet()
                               if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                               for i in range(relation.getNTargets())]
    except Exception:  # an object gone meanwhile
        pass
    try:
        action = acc.queryAction()
        data["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            data["children"].append(_describe(pyatspi, child, path + [i]))
    return data


def _listen(pyatspi, pid, event_types):
    """Prints each event of `event_types` sent by the process `pid` as one JSON
    line, until a line arrives on standard input."""
    import threading
    from gi.repository import GLib

    def record(event):
        try:
            if event.host_application is None or event.host_application.get_process_id() != pid:
                return
            source = event.source
            print(json.dumps({"type": event.type, "detail1": event.detail1, "role": atspi_roles.role_name(source),
                              "name": source.name or ""}), flush=True)
        except Exception:  # an object gone meanwhile
            pass

    pyatspi.Registry.registerEventListener(record, *event_types)
    print("listening", flush=True)
    threading.Thread(target=lambda: (sys.stdin.readline(), GLib.idle_add(pyatspi.Registry.stop)), daemon=True).start()
    pyatspi.Registry.start()
    return 0


def _client_main(argv):
    import pyatspi
    command, app_name, pid = argv[0], argv[1], int(argv[2])
    if command == "listen":
        return _listen(pyatspi, pid, argv[3:])
    app = _find_app(pyatspi, app_name, pid)
    if app is None:
        print(f"{app_name!r} with pid {pid} is not on the accessibility bus", file=sys.stderr)
        return NOT_FOUND_EXIT
    if command == "dump":
        json.dump(_describe(pyatspi, app, []), sys.stdout)
        return 0
    if command == "action":
        action_name, path = argv[3], [int(p) for p in argv[4].split("/") if p]
        node = app
        for index in path:
            node = node.getChildAtIndex(index)
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if action_name not in names:
            print(f"{atspi_roles.role_name(node)} {node.name!r} has actions {names}, not {action_name!r}", file=sys.stderr)
            return 1
        return 0 if action.doAction(names.index(action_name)) else 1
    print(f"unknown command {command!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_client_main(sys.argv[1:]))
