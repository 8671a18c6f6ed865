"""End-to-end: the shipped build/corvane on the desktops users have.

- ScreenReaderTest: every control read over the accessibility bus has a name,
  the status bar tells the dongle's state, Tab visits the controls in reading
  order, Space toggles a switch and Enter in an entry sends it.
- TrayTest: under a real window manager (openbox) with a tray host (trayer),
  the window goes to the tray and comes back from the tray's menu, shown,
  restored and on top, and stays; the tray's "Quit" ends the program.
- StatusNotifierX11Test: the same with a StatusNotifier watcher on the
  session bus: the item goes to it, and the XEmbed icon appears only once the
  watcher has gone (which also brings the hidden window back).
- NoTrayTest: the same window manager without a tray host: the window is
  only ever minimised, and comes back from the window manager.
- ScaleTest: at a scale of 2 (GDK_SCALE=2) the window is the scale-1 window
  doubled, and the switch and logo pictures are drawn from their forms at
  twice the size, not enlarged from the scale-1 files.

Each group runs in its own test program (see CMakeLists.txt), with its own
X display."""
import os
import time
import unittest

import atspi
import desktop
import e2e_env
import wayland
import xscreen
from app_process import AppProcess
from harness import PORT_NAME, WAIT, E2ECase, display, send
from test_window import (HIGH_QUALITY_DONGLE, LED, SWITCHES, WindowCase, check_scale2_pictures, scale2_pictures,
                         switch_button, switch_images, view)

# The controls a screen reader must name; a text is a control (an entry) when it is editable.
NAMED_ROLES = {"push button", "toggle button", "check box", "radio button", "entry"}
ENTRY_ROLES = {"text", "password text"}
NO_DONGLE = "Please insert your Brisco dongle"
CONNECTED = f"Use Brisco dongle on  {PORT_NAME}"  # two blanks: the key's own trailing one, then the joining one

# The controls of the connected window (the high-quality dongle: the aptX
# Lossless row shown, the GATT client row hidden, no newer firmware) in
# reading order: the groups left to right, then top to bottom; within a group,
# as its rows read. Radio buttons are one stop (the arrow keys move between
# them), at the selected one.
# A switch is one stop, its check box (its button does the same); the state
# values are stops of their own, read under their captions.
NOTE = ("Disconnect and reconnect the dongle to activate configuration changes, after which it will function "
        "independently without the app.")
READING_ORDER = [
    ("radio button", "High Quality (one-to-one)"),
    ("label", "Connected"), ("label", "Disconnected"), ("label", "aptX™ Adaptive @ 420Kbps RSSI -60dBm"),
    ("check box", SWITCHES[0]),
    ("push button", "Minimize to System Tray"), ("push button", "Quit App"),
    ("check box", SWITCHES[1]), ("check box", SWITCHES[2]), ("check box", SWITCHES[3]),
    ("text", "Broadcast Name, maximum 30 characters"), ("password text", "Broadcast Key, maximum 16 characters"),
    ("push button", "Add device"), ("push button", "Clear All"), ("table", "Most Recently Used Devices"),
    ("check box", LED), ("check box", SWITCHES[5]),
    ("push button", "Third-Party Software Licenses"), ("push button", "Support Link"),
    ("text", NOTE),  # the explanation below the version panel, named by its whole text
]
# The captions the state values are read under.
VALUE_CAPTIONS = {"Connected": "Dongle State", "Disconnected": "LE Audio State",
                  "aptX™ Adaptive @ 420Kbps RSSI -60dBm": "Codec in Use"}


def status_text(tree):
    return tree.find("status bar").name


def unnamed_controls(tree):
    return [f"{n.role} at {n.path}" for n in tree.walk()
            if (n.role in NAMED_ROLES or (n.role in ENTRY_ROLES and "editable" in n.states)) and not n.name.strip()]


def focused(tree):
    """The focused control as (role, name); a list with the focus reports its
    focused row too, which is left out."""
    found = [n for n in tree.walk() if "focused" in n.states and n.role != "table cell"]
    return (found[0].role, found[0].name) if len(found) == 1 else None


class ScreenReaderTest(WindowCase):
    def frame_window(self):
        return self.app_window().id

    def wait_for_tree(self, check, what):
        ok, tree = self.bus.wait_for(self.app.pid, check, timeout=WAIT)
        if not ok:
            self.save_tree(tree, f"{self._stem()}.atspi.txt")
            self.fail(f"the window did not show {what} within {WAIT} s")
        return tree

    def test_every_control_is_named_and_the_status_bar_tells_the_dongle_state(self):
        self.start_simulator()
        self.start_app(env=self.bus.app_env())
        tree = self.wait_for_tree(lambda t: status_text(t) == NO_DONGLE, f"the status {NO_DONGLE!r}")
        self.assertEqual(unnamed_controls(tree), [])
        self.plug()
        self.expect_bring_up()
        tree = self.wait_for_tree(lambda t: status_text(t) == CONNECTED, f"the status {CONNECTED!r}")
        self.save_tree(tree, "screen-reader-connected.atspi.txt")
        self.assertEqual(unnamed_controls(tree), [])
        # Each switch's button says which setting it switches, in the words of its check box.
        for label in SWITCHES:
            switch_button(tree, label)
        for label, role in (("Broadcast Name, maximum 30 characters", "text"),
                            ("Broadcast Key, maximum 16 characters", "password text")):
            self.assertEqual(tree.find(name=label, where=lambda n: n.role != "label").role, role)
        # Each state value is read under its caption.
        for value, caption in VALUE_CAPTIONS.items():
            self.assertEqual(tree.find("label", value).labelled_by, [caption], value)
        self.unplug()
        self.wait_for_tree(lambda t: status_text(t) == NO_DONGLE, f"the status {NO_DONGLE!r} after the unplug")

    def test_each_control_tells_a_screen_reader_when_the_dongle_enables_and_disables_it(self):
        # A screen reader keeps what it was told of each control: a control
        # that does not announce its new state stays "grayed" for it.
        self.start_simulator()
        self.start_app(env=self.bus.app_env())
        tree = self.wait_for_tree(lambda t: status_text(t) == NO_DONGLE, f"the status {NO_DONGLE!r}")
        groups = [tree.group(caption) for caption in ("Audio Mode", "LE Broadcast", "Most Recently Used Devices")]
        groups.append(tree.find("check box", LED).parent)
        controls = {(n.role, n.name) for group in groups for n in group.walk()
                    if n.role in NAMED_ROLES | ENTRY_ROLES | {"table"} and "focusable" in n.states}
        self.assertFalse([c for c in controls if not c[1]], "unnamed controls")
        self.assertGreaterEqual(len(controls), 15)
        events = ["object:state-changed:sensitive"]
        recorder = self.bus.listen(self.app.pid, events)
        self.plug()
        self.expect_bring_up()
        self.wait_for_tree(lambda t: status_text(t) == CONNECTED, f"the status {CONNECTED!r}")
        enabled = {(e["role"], e["name"]) for e in recorder.stop() if e["detail1"] == 1}
        self.assertEqual(sorted(controls - enabled), [], "controls that never said they are enabled")
        recorder = self.bus.listen(self.app.pid, events)
        self.unplug()
        self.wait_for_tree(lambda t: status_text(t) == NO_DONGLE, f"the status {NO_DONGLE!r} after the unplug")
        disabled = {(e["role"], e["name"]) for e in recorder.stop() if e["detail1"] == 0}
        self.assertEqual(sorted(controls - disabled), [], "controls that never said they are disabled")

    def tab_cycle(self, window_id):
        """The controls Tab visits, from the selected radio button round to it again."""
        visited = []
        for _ in range(2 * len(READING_ORDER) + 5):
            before = visited[-1] if visited else None
            xscreen.press_keys(self.app.display_name, ["Tab"], window_id)
            ok, tree = self.bus.wait_for(self.app.pid, lambda t: focused(t) not in (None, before), timeout=5)
            visited.append(focused(tree))
            if visited.count(READING_ORDER[0]) == 2:
                start = visited.index(READING_ORDER[0])
                return visited[start:-1]
        return visited

    def tab_to(self, control, window_id, at):
        """Moves the focus from READING_ORDER[at] on to `control` with Tab; returns its place."""
        to = READING_ORDER.index(control)
        xscreen.press_keys(self.app.display_name, ["Tab"] * ((to - at) % len(READING_ORDER)), window_id)
        ok, tree = self.bus.wait_for(self.app.pid, lambda t: focused(t) == control, timeout=WAIT)
        self.assertTrue(ok, f"Tab did not reach {control}; the focus is on {focused(tree)}")
        return to

    def test_keyboard_alone_reaches_and_works_every_control(self):
        self.bring_up(HIGH_QUALITY_DONGLE)  # FT=05: LED and GATT client on
        window_id = self.frame_window()
        self.assertEqual(self.tab_cycle(window_id), READING_ORDER)
        # Space on a switch toggles it, both ways; Enter in an entry sends it.
        cases = [("Space on the LED check box", ("check box", LED), ["space"], "FT=04"),
                 ("Space on it again", ("check box", LED), ["space"], "FT=05"),
                 ("Enter in the name entry", ("text", "Broadcast Name, maximum 30 characters"),
                  ["k", "i", "t", "e", "Return"], "BN=kite")]
        at = 0  # the tab cycle ends where it started
        for how, control, keys, command in cases:
            with self.subTest(how):
                at = self.tab_to(control, window_id, at)
                sim_mark = self.sim.log.mark()
                xscreen.press_keys(self.app.display_name, keys, window_id)
                self.sim.log.wait_for(f"sim: <- BC:{command}", sim_mark, WAIT)
        tree = self.wait_for_tree(lambda t: view(t)["switches"][LED], "the LED switch on again")
        self.assertEqual(switch_button(tree, LED).description, "Toggle switch for LED On")


class DesktopCase(E2ECase):
    """The program under openbox, with trayer as its tray host when TRAY."""
    TRAY = True

    @classmethod
    def setUpClass(cls):
        try:
            cls.desktop = desktop.Desktop(display(), tray=cls.TRAY)
        except desktop.DesktopUnavailable as exc:
            if e2e_env.in_ci():
                raise
            raise unittest.SkipTest(str(exc))

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        super().setUp()
        self.bus = atspi.bus_for(display())
        self.x = desktop.XClient(display())
        self.addCleanup(self.x.close)
        self.states = []  # what the X server said, step by step: kept among the artefacts
        self.addCleanup(self.save_states)
        self.start_app(env=self.bus.app_env())
        self.frame = self.x.client_window(self.app.pid, "Corvane", WAIT)
        self.expect_state("shown at start", lambda s: s.visible)

    def save_states(self):
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        with open(os.path.join(e2e_env.ARTIFACTS, f"{self._stem()}.x-states.txt"), "w") as f:
            f.write("".join(f"{step}: {state}\n" for step, state in self.states))

    def expect_state(self, step, check, timeout=WAIT):
        ok, state = self.x.wait_state(self.frame, check, timeout)
        self.states.append((step, state))
        self.assertTrue(ok, f"{step}: the window is {state}")
        return state

    def expect_stays(self, step, check, seconds=2.0):
        """`check` holds now and for `seconds` more (read every 50 ms)."""
        self.expect_state(step, check)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.x.state(self.frame)
            if not check(state):
                self.states.append((f"{step}, then", state))
                self.fail(f"{step}: the window did not stay so; it became {state}")
            time.sleep(0.05)

    def press_button(self, name):
        tree = self.bus.snapshot(self.app.pid)
        xscreen.click(self.app.display_name, *tree.find("push button", name).center)

    def close_and_expect_exit(self, action, what):
        action()
        try:
            code = self.app.proc.wait(WAIT)
        except Exception:
            self.fail(f"corvane still running {WAIT} s after {what}")
        self.assertEqual(code, 0, f"exit code after {what}")


class TrayTest(DesktopCase):
    TRAY = True

    def tray_menu(self, item):
        """Opens the tray icon's menu with a right click and clicks `item`."""
        icon = self.x.tray_icon(self.app.pid, WAIT)
        xscreen.click(self.app.display_name, *self.x.centre(icon), button=3)
        ok, tree = self.bus.wait_for(
            self.app.pid, lambda t: t.find("menu item", item).showing, timeout=WAIT)
        self.assertTrue(ok, f"the tray menu with {item!r} did not open")
        xscreen.click(self.app.display_name, *tree.find("menu item", item).center)

    def test_hidden_to_the_tray_and_back_every_way_then_quit_from_the_tray(self):
        ways = [("the Minimize to System Tray button", lambda: self.press_button("Minimize to System Tray")),
                ("the window manager's minimise", lambda: self.x.minimise(self.frame)),
                ("the window manager's minimise, again", lambda: self.x.minimise(self.frame)),
                ("the tray's Minimize to System Tray", lambda: self.tray_menu("Minimize to System Tray"))]
        for way, hide in ways:
            with self.subTest(way):
                hide()
                self.expect_stays(f"after {way}", lambda s: s.in_tray, seconds=1.0)
                # Another window on top, so that coming back means being raised above it.
                cover = self.x.cover(1280, 1024)
                try:
                    self.tray_menu("Show Window")
                    self.expect_stays(f"after Show Window ({way})", lambda s: s.visible and s.on_top)
                finally:
                    cover.destroy()
                    self.x.d.sync()
        self.tray_menu("Minimize to System Tray")
        self.expect_state("hidden before Quit", lambda s: s.in_tray)
        self.close_and_expect_exit(lambda: self.tray_menu("Quit"), "the tray's Quit")


class StatusNotifierX11Test(DesktopCase):
    """An X11 desktop whose panel hosts StatusNotifier items (Plasma, Cinnamon):
    the item goes to its watcher, and the XEmbed tray (trayer) stays empty
    until the watcher goes."""
    TRAY = True

    def setUp(self):
        self.watcher = wayland.Watcher(atspi.bus_for(display()).address)
        self.addCleanup(self.watcher.stop)
        super().setUp()
        self.panel = wayland.Panel(self.bus.address)
        self.addCleanup(self.panel.close)

    def test_the_item_goes_to_the_watcher_and_the_xembed_icon_only_once_it_has_gone(self):
        ok, items = self.panel.wait_items(lambda found: len(found) == 1, WAIT)
        self.assertTrue(ok, f"the watcher holds {items}")
        self.assertEqual(self.panel.item_properties(items[0])["Id"], "corvane")
        with self.assertRaises(AssertionError, msg="an XEmbed icon beside the item"):
            self.x.tray_icon(self.app.pid, 2.0)
        self.panel.click(items[0], "Minimize to System Tray")
        self.expect_stays("hidden to the watcher's tray", lambda s: s.in_tray, seconds=1.0)
        self.watcher.stop()
        self.expect_stays("shown once the watcher has gone", lambda s: s.visible)
        self.x.tray_icon(self.app.pid, WAIT)  # the XEmbed tray's icon now
        self.close_and_expect_exit(self.app.close_window, "the close request")


class NoTrayTest(DesktopCase):
    TRAY = False

    def test_without_a_tray_the_window_is_only_minimised(self):
        ways = [("the Minimize to System Tray button", lambda: self.press_button("Minimize to System Tray")),
                ("the window manager's minimise", lambda: self.x.minimise(self.frame))]
        for way, minimise in ways:
            with self.subTest(way):
                minimise()
                self.expect_stays(f"after {way}", lambda s: s.minimised, seconds=1.0)
                self.x.activate(self.frame)  # as a task bar's button does
                self.expect_stays(f"restored after {way}", lambda s: s.visible)
        self.close_and_expect_exit(self.app.close_window, "the close request")


class ScaleTest(WindowCase):
    SCREEN = (2560, 2048)  # room for the 952 x 560 window at twice its size

    def setUp(self):
        display("%dx%d" % self.SCREEN)
        super().setUp()

    def run_window(self, scale, plug):
        """The connected window at `scale` (the dongle plugged in by `plug`):
        its tree and its screenshot; the program is closed again and the
        dongle unplugged."""
        self.start_app(env=dict(self.bus.app_env(), GDK_SCALE=str(scale)))
        plug()
        self.expect_bring_up()
        tree = self.wait_for_view(lambda v: v == HIGH_QUALITY_DONGLE["view"], "the dongle's state")
        xscreen.move_pointer(self.app.display_name, *self.SCREEN)  # no hover highlight or tooltip
        shot = self.screenshot(f"window-scale{scale}.png")
        self.save_tree(tree, f"window-scale{scale}.atspi.txt")
        code, _ = self.app.close_window()
        self.assertEqual(code, 0)
        self.unplug()
        return tree, shot

    def test_twice_the_scale_is_the_same_window_twice_as_large_and_sharp(self):
        self.start_simulator()
        for command in HIGH_QUALITY_DONGLE["commands"]:
            self.sim.command(command)
        self.sim.sync()
        tree1, shot1 = self.run_window(1, self.plug)
        tree2, shot2 = self.run_window(2, self.replug)
        # The layout in the toolkit's units is the same; on the screen it is twice as large.
        frame1, frame2 = tree1.find("frame"), tree2.find("frame")
        self.assertEqual(frame2.extents[2:], frame1.extents[2:])
        self.assertEqual((shot2.width, shot2.height), (shot1.width * 2, shot1.height * 2))
        places1 = {n.path: (n.role, n.name, n.extents) for n in tree1.walk() if n.showing and n.extents}
        places2 = {n.path: (n.role, n.name, n.extents) for n in tree2.walk() if n.showing and n.extents}
        self.assertEqual(places2.keys(), places1.keys())
        moved = {path: (places1[path], places2[path][2]) for path in places1
                 if any(abs(a - b) > 1 for a, b in zip(places1[path][2], places2[path][2]))}
        self.assertEqual(moved, {}, "controls placed otherwise at scale 2 (scale 1, then scale 2)")
        # Nothing is cut off: every shown control lies inside the window.
        fx, fy, fw, fh = frame2.extents
        outside = [(role, name) for role, name, (x, y, w, h) in places2.values()
                   if x < fx or y < fy or x + w > fx + fw or y + h > fy + fh]
        self.assertEqual(outside, [])

        # The switch pictures and the logo: on the screen, at twice their size, from the forms drawn for it.
        images = switch_images()
        for word, name in (("on", "onS@2x.png"), ("off", "offS@2x.png")):
            large = xscreen.read_png(os.path.join(e2e_env.BUILD_DIR, name))
            self.assertEqual(large[:2], (images[word][0] * 2, images[word][1] * 2))
        found = scale2_pictures(shot2, tree2, shot2.origin, HIGH_QUALITY_DONGLE["view"]["switches"],
                                "scale2-pictures.txt")
        check_scale2_pictures(self, found)


class TrayIconSizeTest(E2ECase):
    """The XEmbed icon fills the slot trayer gives it, whatever the tray's height."""

    def test_the_icon_is_drawn_whole_at_the_slots_size(self):
        for height in (20, 28, 36):
            with self.subTest(tray_height=height):
                tray = desktop.Desktop(display(), tray_height=height)
                x = desktop.XClient(display())
                try:
                    app = AppProcess(display())
                    self.keep_app(app, f"{self._stem()}.{height}")
                    icon = x.tray_icon(app.pid, WAIT)
                    time.sleep(1.0)  # the slot given, the icon drawn
                    slot = icon.get_geometry()
                    picture = xscreen.grab_settled(display(), icon.id)
                    picture.save(os.path.join(e2e_env.ARTIFACTS, f"tray-icon-{height}.png"))
                    width, drawn_height = painted_size(picture)
                    # The slot is square, a side of the tray's height less its border, and
                    # the icon fills its height (its art is taller than wide).
                    self.assertEqual(slot.width, slot.height, f"slot {slot.width}x{slot.height}")
                    self.assertGreaterEqual(slot.height, height - 4)
                    self.assertEqual(drawn_height, slot.height, f"drawn {width}x{drawn_height}")
                    self.assertGreaterEqual(width, slot.height * 2 // 3, f"drawn {width}x{drawn_height}")
                    app.proc.kill()
                finally:
                    x.close()
                    tray.stop()


def painted_size(picture):
    """Width and height of what differs from the picture's top left pixel (the tray's background)."""
    ox, oy = picture.origin
    background = picture.pixel(ox, oy)
    painted = [(x, y) for y in range(picture.height) for x in range(picture.width)
               if picture.pixel(ox + x, oy + y) != background]
    if not painted:
        return 0, 0
    xs, ys = [p[0] for p in painted], [p[1] for p in painted]
    return max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


if __name__ == "__main__":
    e2e_env.main()
