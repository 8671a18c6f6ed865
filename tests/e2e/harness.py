"""The end-to-end rig: the shipped application, the dongle simulator on a fake
USB port, one X display, and the helpers the cases share."""
import atexit
import os
import re
import unittest

import e2e_env
import fakeusb
from app_process import AppProcess
from simulator import Simulator
from xdisplay import WindowCloser, XServer
import xscreen

PORT_NAME = "ttyACM7"
SERIAL = "QTX748-0001"
PRODUCT = "Brisco Bluetooth Audio"
MANUFACTURER = "Brisco"
HWID = f"USB VID:PID=0A12:4007 SER={SERIAL} PRODUCT={PRODUCT} MANUFACTURER={MANUFACTURER}"
LISTED_LINE = f"['{HWID}']"
NOTHING_LISTED = "[]"
TRY_OPEN = f"monitor_port: try open {PORT_NAME}"
SLEEP = "sleep for 1 second"
RESET = "WrenInterface: reset"
CLOSE_PORT = "WrenInterface: close port"
RESET_BYPASS = "WrenStateMachine reset bypass"
GOT_MSGS = "WrenInterface: got some msgs"
BRING_UP = ["VR", "AM", "ST", "LA", "LF", "BM", "BN", "FN", "FT", "AC"]
WAIT = 20.0  # generous: two GUI processes and a build may share two cores


def send(header):
    return f"WrenInterface: send BC:{header}"


def handled(header):
    return f"WrenStateMachine: handleMessage {header}"


def parsed(header):
    return f"WrenParser: create a {header} message"


SEND_LINE = re.compile(r"^WrenInterface: send ")
LINK_LINE = re.compile(r"^(|\[('.*')?\]|sleep for 1 second|monitor_port: (try open .*|no port exists)"
                       r"|WrenInterface: (reset|close port|got some msgs|send .*)|WrenParser: create a .. message"
                       r"|WrenStateMachine: handleMessage ..|WrenStateMachine reset bypass)$")
WINDOW_LINE = re.compile(r"^(update paired list len \d+|Cann't get the latest version)$")


# What GTK, GDK, GLib and their kin print on standard error when something is amiss.
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GdkPixbuf|GLib|GLib-GObject|GLib-GIO|Pango|Atk|dbind)-(CRITICAL|WARNING)\b")


def toolkit_complaints(app):
    """The lines of the application's standard error in which the toolkit complains."""
    return [t for t in app.err.texts() if TOOLKIT_COMPLAINT.search(t)]


def is_link_line(text):
    """A known line of the link, the parser or the state machine, or the blank
    line that follows each send trace. The window's own lines (its posted
    updates run on the GUI thread) may fall anywhere between them."""
    return LINK_LINE.match(text) is not None


_xserver = None


def display(screen="1280x1024"):
    """The test program's X display, started at the first call with a screen
    of `screen` pixels."""
    global _xserver
    if _xserver is None:
        _xserver = XServer(screen=screen)
        atexit.register(_xserver.stop)
    return _xserver.name


def record(name, seconds):
    """Prints a measurement and appends it to measurements.txt among the artefacts."""
    record_text(f"{name}: {seconds * 1000:.0f} ms")


def record_text(text):
    """Prints a measurement given as text and appends it to measurements.txt."""
    print(f"\n    measured {text}", flush=True)
    os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
    with open(os.path.join(e2e_env.ARTIFACTS, "measurements.txt"), "a") as f:
        f.write(text + "\n")


class E2ECase(unittest.TestCase):
    """One application and at most one simulator per test; the fake port starts
    unplugged. Every case keeps the application's output among the artefacts."""

    def setUp(self):
        self.port = fakeusb.FakeUsbPort(name=PORT_NAME, serial=SERIAL, product=PRODUCT, manufacturer=MANUFACTURER)
        self.addCleanup(self.port.remove)
        self.sim = None
        self.app = None

    def _stem(self):
        return self.id().split(".", 1)[-1]

    def app_window(self):
        """The application's main window, once it is mapped."""
        closer = WindowCloser(self.app.display_name)
        try:
            win = closer.wait_for_window(self.app.pid, "Corvane", WAIT)
        finally:
            closer.close()
        self.assertIsNotNone(win, "no window titled Corvane")
        return win

    def screenshot(self, name):
        """The application's window as shown on the screen, also kept among the artefacts as `name`."""
        picture = xscreen.grab_settled(self.app.display_name, self.app_window().id)
        picture.save(os.path.join(e2e_env.ARTIFACTS, name))
        return picture

    # --- pieces (each stopped and its output kept, also when setUp fails) ---
    def start_app(self, accessible=False, env=None):
        self.app = AppProcess(display(), accessible=accessible, env=env)
        self.keep_app(self.app)
        return self.app.out

    def keep_app(self, app, stem=None):
        """Stops `app` after the test, keeps its output, and fails the test when
        the toolkit complained on its standard error."""
        def finish():
            app.stop()
            app.save(stem or self._stem())
            complaints = toolkit_complaints(app)
            if complaints:
                raise AssertionError(f"the toolkit complained on standard error: {complaints[:5]}")
        self.addCleanup(finish)

    def start_simulator(self, *options):
        self.sim = Simulator(*options)
        self.addCleanup(lambda sim=self.sim: (sim.stop(), sim.save(self._stem())))
        return self.sim

    def plug(self):
        if self.sim is None:
            self.start_simulator()
        self.port.plug(self.sim.slave)

    def unplug(self):
        self.port.unplug(hang_up=self.sim.unplug)

    def replug(self):
        self.port.plug(self.sim.replug())

    # --- expectations on the application's output -----------------------
    def expect_in_order(self, items, start=0, timeout=WAIT):
        """Waits for each item in turn, each after the previous; returns their indices."""
        found = []
        for item in items:
            start = self.app.out.wait_for(item, start, timeout)
            found.append(start)
            start += 1
        return found

    def expect_bring_up(self, start=0):
        """Waits for a whole bring-up from the port's opening to the AC reply:
        each query sent only after the previous reply was parsed and handled,
        the ten queries and nothing else sent, and no reset on the way.
        Returns (index of the open trace, {header: index of its send trace},
        index of the handled AC reply)."""
        out = self.app.out
        opened = out.wait_for(TRY_OPEN, start)
        at = opened + 1
        sends = {}
        for header in BRING_UP:
            sent, got, made, done = self.expect_in_order(
                [send(header), GOT_MSGS, parsed(header), handled(header)], at)
            sends[header] = sent
            at = done + 1
        handled_ac = at - 1
        self.assertEqual([out.text(i) for i in out.find_all(SEND_LINE, opened, handled_ac)],
                         [send(h) for h in BRING_UP])
        self.assertEqual(out.find_all(RESET, opened, handled_ac), [], "a reset during the bring-up")
        return opened, sends, handled_ac

    def link_texts(self, start, end):
        """The link thread's known lines from `start` to `end`."""
        return [t for t in self.app.out.texts(start, end) if is_link_line(t)]

    def device_names(self):
        """The device names the simulator has sent in FN lines."""
        return {t.split(",", 2)[2] for t in self.sim.log.texts() if t.startswith("sim: -> FN=") and t.count(",") >= 2}

    def other_lines(self, start, end):
        """Lines from `start` to `end` that are neither known link lines nor the
        window's (such as an error's message text)."""
        names = self.device_names() if self.sim else set()
        return [t for t in self.app.out.texts(start, end)
                if not is_link_line(t) and not WINDOW_LINE.match(t) and t not in names]

    def passes(self, start, end):
        """The link's lines from `start` to `end` cut into monitor passes, each
        ending with its "sleep for 1 second" line."""
        texts = self.link_texts(start, end)
        cut, result = 0, []
        for i, text in enumerate(texts):
            if text == SLEEP:
                result.append(texts[cut:i + 1])
                cut = i + 1
        return result
