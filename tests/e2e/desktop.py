"""A desktop on the test program's X display: a real window manager (openbox)
and, optionally, a system tray host (trayer, an XEmbed tray), as a user's
session has them; and what the X server says about a client's window there.

Both are Debian packages (openbox, trayer). `Desktop` starts them and waits
until each has taken its place: openbox names itself on the root window
(_NET_SUPPORTING_WM_CHECK), trayer owns the tray selection
(_NET_SYSTEM_TRAY_S<screen>), which is what the toolkit's tray icon looks for.

`FrameState` reads one client window's state as the window manager keeps it:
the map state, ICCCM's WM_STATE (Normal, Iconic, or none once withdrawn),
EWMH's _NET_WM_STATE and its place in the stacking order.
"""
import os
import shutil
import subprocess
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

from xdisplay import end_process

WM_STATE_NAMES = {0: "Withdrawn", 1: "Normal", 3: "Iconic"}


class DesktopUnavailable(Exception):
    """The window manager or the tray host is missing or did not start."""


class Desktop:
    """openbox, and trayer when `tray`, on the X display `display_name`;
    the tray `tray_height` pixels high."""

    def __init__(self, display_name, tray=True, timeout=20.0, tray_height=28):
        self.display_name = display_name
        self._procs = []
        for tool in ["openbox"] + (["trayer"] if tray else []):
            if shutil.which(tool) is None:
                raise DesktopUnavailable(f"{tool} is not installed (Debian package {tool})")
        self.d = xdisplay.Display(display_name)
        try:
            self._start(["openbox", "--sm-disable"], self._wm_ready, timeout)
            if tray:
                self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                             "--height", str(tray_height), "--transparent", "false"],
                            self._tray_ready, timeout)
        except BaseException:
            self.stop()
            raise

    def _start(self, argv, ready, timeout):
        env = dict(os.environ, DISPLAY=self.display_name)
        proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *argv], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._procs.append(proc)
        deadline = time.monotonic() + timeout
        while not ready():
            if proc.poll() is not None:
                raise DesktopUnavailable(f"{argv[0]} ended with code {proc.returncode}: "
                                         f"{proc.stderr.read().decode(errors='replace').strip()}")
            if time.monotonic() > deadline:
                raise DesktopUnavailable(f"{argv[0]} did not take its place in {timeout} s")
            time.sleep(0.05)

    def _wm_ready(self):
        root = self.d.screen().root
        return root.get_full_property(self.d.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW) is not None

    def _tray_ready(self):
        selection = self.d.intern_atom(f"_NET_SYSTEM_TRAY_S{self.d.get_default_screen()}")
        return self.d.get_selection_owner(selection) != X.NONE

    def stop(self):
        for proc in reversed(self._procs):
            end_process(proc)
            proc.stderr.close()
        self._procs = []
        self.d.close()


class FrameState:
    """A client window's state on the X server: `mapped` (viewable),
    `wm_state` ("Normal", "Iconic", "Withdrawn", or None when the property is
    gone), `net_wm_state` (the atom names, without the _NET_WM_STATE_ prefix)
    and `on_top` (above every other managed window but docks, such as the
    tray, in the stacking order)."""

    def __init__(self, mapped, wm_state, net_wm_state, on_top):
        self.mapped, self.wm_state, self.net_wm_state, self.on_top = mapped, wm_state, net_wm_state, on_top

    @property
    def visible(self):
        """Shown to the user: mapped, in the normal state, not hidden or minimised."""
        return self.mapped and self.wm_state == "Normal" and "HIDDEN" not in self.net_wm_state

    @property
    def minimised(self):
        """Iconified by the window manager: still managed (in a task bar), not shown."""
        return not self.mapped and self.wm_state == "Iconic"

    @property
    def in_tray(self):
        """Withdrawn: neither shown nor managed; only the tray brings it back."""
        return not self.mapped and self.wm_state in (None, "Withdrawn")

    def __eq__(self, other):
        return vars(self) == vars(other)

    def __repr__(self):
        return (f"FrameState(mapped={self.mapped}, WM_STATE={self.wm_state}, "
                f"_NET_WM_STATE={sorted(self.net_wm_state)}, on_top={self.on_top})")


class XClient:
    """One connection to the display for reading and asking the window manager."""

    def __init__(self, display_name):
        self.d = xdisplay.Display(display_name)
        self.root = self.d.screen().root

    def close(self):
        self.d.close()

    def atom(self, name):
        return self.d.intern_atom(name)

    def _pid(self, win):
        prop = win.get_full_property(self.atom("_NET_WM_PID"), Xatom.CARDINAL)
        return prop.value[0] if prop is not None and len(prop.value) else None

    def _title(self, win):
        prop = win.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        if prop is not None:
            return prop.value.decode("utf-8", "replace") if isinstance(prop.value, bytes) else str(prop.value)
        return None

    def _walk(self):
        pending = [self.root]
        while pending:
            win = pending.pop()
            try:
                pending.extend(win.query_tree().children)
            except xerror.XError:
                continue  # gone meanwhile
            yield win

    def client_window(self, pid, title, timeout=20.0):
        """The top-level window of process `pid` titled `title`, mapped or not
        (a window hidden to the tray is unmapped)."""
        return self._wait_for_window(lambda win: self._pid(win) == pid and self._title(win) == title,
                                     timeout, f"no window {title!r} of process {pid}")

    def tray_icon(self, pid, timeout=20.0):
        """The process's icon embedded in the tray (an XEmbed client window),
        once it is shown there."""
        info = self.atom("_XEMBED_INFO")
        return self._wait_for_window(
            lambda win: (win.get_full_property(info, X.AnyPropertyType) is not None and self._pid(win) == pid
                         and win.get_attributes().map_state == X.IsViewable),
            timeout, f"no tray icon of process {pid}")

    def _wait_for_window(self, matches, timeout, failure):
        """The first window in the tree that `matches`, looked for until `timeout` has passed."""
        deadline = time.monotonic() + timeout
        while True:
            for win in self._walk():
                try:
                    if matches(win):
                        return win
                except xerror.XError:  # the window went while it was read
                    continue
            if time.monotonic() > deadline:
                raise AssertionError(failure)
            time.sleep(0.05)

    def centre(self, win):
        """Screen coordinates of the window's centre."""
        geometry = win.get_geometry()
        origin = win.translate_coords(self.root, 0, 0)
        return -origin.x + geometry.width // 2, -origin.y + geometry.height // 2

    def state(self, win):
        mapped = win.get_attributes().map_state == X.IsViewable
        wm_state = win.get_full_property(self.atom("WM_STATE"), self.atom("WM_STATE"))
        net = win.get_full_property(self.atom("_NET_WM_STATE"), Xatom.ATOM)
        names = {self.d.get_atom_name(a).removeprefix("_NET_WM_STATE_") for a in (net.value if net else [])}
        stacking = self.root.get_full_property(self.atom("_NET_CLIENT_LIST_STACKING"), Xatom.WINDOW)
        order = list(stacking.value) if stacking is not None else []
        # Docks (the tray) stay above every normal window.
        above = [w for w in order[order.index(win.id) + 1:] if not self._is_dock(w)] if win.id in order else None
        on_top = above == []
        return FrameState(mapped, WM_STATE_NAMES.get(wm_state.value[0], str(wm_state.value[0])) if wm_state else None,
                          names, on_top)

    def _is_dock(self, window_id):
        win = self.d.create_resource_object("window", window_id)
        try:
            kinds = win.get_full_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
        except xerror.XError:
            return False
        return kinds is not None and self.atom("_NET_WM_WINDOW_TYPE_DOCK") in kinds.value

    def wait_state(self, win, check, timeout=20.0):
        """Reads the window's state until `check(state)` holds; returns
        (True, state), or (False, the last state) after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state(win)
            if check(state) or time.monotonic() > deadline:
                return check(state), state
            time.sleep(0.05)

    def _client_message(self, win, type_name, data):
        event = protocol.event.ClientMessage(window=win, client_type=self.atom(type_name), data=(32, data))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.sync()

    def minimise(self, win):
        """Asks the window manager to minimise the window, as its title bar's
        button does (ICCCM's WM_CHANGE_STATE to IconicState)."""
        self._client_message(win, "WM_CHANGE_STATE", [3, 0, 0, 0, 0])

    def activate(self, win):
        """Asks the window manager to bring the window up, as a task bar's
        click does (_NET_ACTIVE_WINDOW from a pager)."""
        self._client_message(win, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime, 0, 0, 0])

    def cover(self, width, height):
        """A plain window of another client, mapped over the others; returns it."""
        win = self.root.create_window(0, 0, width, height, 0, self.d.screen().root_depth,
                                      background_pixel=self.d.screen().black_pixel)
        win.set_wm_name("cover")
        win.map()
        self.d.sync()
        return win
