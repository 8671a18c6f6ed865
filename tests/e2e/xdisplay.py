"""The X display the application runs on, and a polite close of its window."""
import os
import select
import shutil
import subprocess
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

import fakeusb


def end_process(proc, grace=10):
    """Asks `proc` to end (SIGTERM), kills it when it has not within `grace` seconds, and reaps it."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def _usable(name):
    try:
        xdisplay.Display(name).close()
        return True
    except Exception:
        return False


class XServer:
    """An Xvfb of our own, so that no other test's windows, pointer or simulated
    clicks (XTest) meet the application's window; `screen` is its size in
    pixels. With CORVANE_E2E_DISPLAY=inherit,
    or where Xvfb is not installed, $DISPLAY (as under `xvfb-run`) is used instead."""

    def __init__(self, timeout=30.0, screen="1280x1024"):
        self.proc = None
        name = os.environ.get("DISPLAY")
        inherit = os.environ.get("CORVANE_E2E_DISPLAY") == "inherit" or shutil.which("Xvfb") is None
        if inherit:
            if not name or not _usable(name):
                raise RuntimeError(f"no usable X display (DISPLAY={name!r}) and no Xvfb to start")
            self.name = name
            return
        fakeusb.privatise_x_sockets()
        # -noreset: a server resets whenever its last client leaves (such as a
        # short-lived tool that sets a root window property), and a client that
        # connects meanwhile fails to start.
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "--",
                 "Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError(f"Xvfb ended with code {self.proc.wait()}")
                number += chunk
        finally:
            os.close(read_end)
        self.name = f":{number.decode().strip()}"

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self.proc = None


def forget_toolkit_visuals(display_name):
    """Deletes the visuals GTK keeps on the root window (GDK_VISUALS): the next
    GTK program to start chooses them anew, as the first one on a display does."""
    d = xdisplay.Display(display_name)
    try:
        d.screen().root.delete_property(d.intern_atom("GDK_VISUALS"))
        d.sync()
    finally:
        d.close()


class WindowCloser:
    """Finds a client's top-level window by process id and title, and asks it to
    close with WM_DELETE_WINDOW, as a window manager's close box does."""

    def __init__(self, display_name):
        self.d = xdisplay.Display(display_name)
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.net_wm_pid = self.d.intern_atom("_NET_WM_PID")
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")

    def close(self):
        self.d.close()

    def _title(self, win):
        prop = win.get_full_property(self.net_wm_name, self.utf8)
        if prop is not None:
            return prop.value.decode("utf-8", "replace") if isinstance(prop.value, bytes) else str(prop.value)
        name = win.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def _matches(self, win, pid, title):
        prop = win.get_full_property(self.net_wm_pid, Xatom.CARDINAL)
        if prop is None or not len(prop.value) or prop.value[0] != pid:
            return False
        if win.get_attributes().map_state != X.IsViewable:
            return False
        return self._title(win) == title and self.wm_delete in (win.get_wm_protocols() or [])

    def find(self, pid, title):
        pending = [self.d.screen().root]
        while pending:
            win = pending.pop()
            try:
                if self._matches(win, pid, title):
                    return win
                pending.extend(win.query_tree().children)
            except xerror.XError:
                continue  # a window that vanished meanwhile
        return None

    def wait_for_window(self, pid, title, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            win = self.find(pid, title)
            if win is not None or time.monotonic() > deadline:
                return win
            time.sleep(0.05)

    def request_close(self, win):
        event = protocol.event.ClientMessage(window=win, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        # A round trip, so that the server has delivered the event before this
        # connection may be closed.
        self.d.sync()
