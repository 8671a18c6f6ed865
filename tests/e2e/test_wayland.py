"""End-to-end: the shipped build/corvane as a native Wayland client of a real,
headless sway, with its tray icon on a StatusNotifier host.

- WaylandTrayTest: swaybar is the watcher and the tray host. The window is a
  native Wayland window (app_id corvane) connected to the simulated dongle;
  the item is registered, and a panel reads its properties and menu over
  D-Bus and clicks "Minimize to System Tray" (the window leaves the tree's
  visible windows), "Show Window" (back, focused) and "Quit" (code 0). The
  bar's screenshot shows the drawn icon, not swaybar's red missing-icon face.
  A second start brings the running window back from the tray, focused; one
  that carries a launcher's activation token (asked of sway by
  activation_token.c) brings forward a window that another workspace hides,
  where a start without a token leaves the focus where it is.
- WaylandHostsTest: no bar; the test's own watcher comes and goes. A watcher
  started after Corvane gets the item, whose menu then hides the window; a
  watcher that ends while the window is hidden brings it back. Without a
  watcher the window's "Minimize to System Tray" (pressed over the
  accessibility bus) only asks the compositor to minimise: sway keeps the
  window mapped and in front; once a watcher is there the same press hides it
  to the tray, whose "Show Window" brings it back.
- WaylandScaleTest: the output at scale 2 with the bar, where the tiled window
  gets less room than it asks: screenshots of the window and of the bar. On a
  larger output at scale 2 the whole window is in sight, read over the
  accessibility bus: each switch and the logo on the screen is the picture
  drawn for twice the size (@2x), not the scale-1 picture enlarged.

Every run's standard error is checked for the toolkit's complaints. Each group
runs in its own test program (see CMakeLists.txt), with its own compositor."""
import os
import re
import time
import unittest

import atspi
import e2e_env
import wayland
from app_process import AppProcess
from harness import WAIT, E2ECase
from test_window import HIGH_QUALITY_DONGLE, SWITCHES, check_scale2_pictures, scale2_pictures, switch_button, view

MENU = ["Show Window", "Minimize to System Tray", "Quit"]
ALREADY_RUNNING = "Corvane runs already: its window is shown"
# The request to minimise a window, as WAYLAND_DEBUG shows a client's requests.
MINIMISE_REQUEST = re.compile(r"-> xdg_toplevel@\d+\.set_minimized\(\)")


def activation_request(token):
    """The request that hands the compositor `token` for one of the client's surfaces."""
    return re.compile(r'-> xdg_activation_v1@\d+\.activate\("' + re.escape(token) + r'", wl_surface@\d+\)')


def seatless_token_outcome(sway_version):
    """What sway does with a mapped window that presents itself with a token its
    client asked for without a seat and a surface (activation_token.c's, as a
    launcher without input of its own asks for it), under the test's
    `focus_on_window_activation focus`. sway 1.7 to 1.9 activate the window with
    any valid token: it gets the focus. From 1.10 such a token is valid but
    cannot activate (only one with the seat of an input event on a focused
    surface, or sway's own from `exec`, can): the window is marked urgent. A
    token sway does not know changes nothing on either."""
    return "focused" if sway_version < (1, 10) else "urgent"


def visible(views):
    return any(v.get("visible") for v in views)


class WaylandCase(E2ECase):
    BAR = True
    SCALE = 1
    ACCESSIBLE = False  # the window read and driven over the accessibility bus

    @classmethod
    def setUpClass(cls):
        cls.bus = cls.sway = cls.a11y = None
        try:
            cls.bus = wayland.SessionBus()
            cls.sway = wayland.Sway(cls.bus, bar=cls.BAR, scale=cls.SCALE)
            if cls.ACCESSIBLE:
                cls.a11y = atspi.AccessibilityBus(None, session_address=cls.bus.address)
        except (wayland.WaylandUnavailable, atspi.AccessibilityError) as exc:
            cls.tearDownClass()
            if e2e_env.in_ci():
                raise
            raise unittest.SkipTest(str(exc))

    @classmethod
    def tearDownClass(cls):
        if cls.a11y is not None:
            cls.a11y.stop()
        if cls.sway is not None:
            with open(os.path.join(e2e_env.ARTIFACTS, f"{cls.__name__}.sway.txt"), "w") as f:
                f.write(cls.sway.log())
            cls.sway.stop()
        if cls.bus is not None:
            cls.bus.stop()

    def setUp(self):
        super().setUp()
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        self.panel = wayland.Panel(self.bus.address)
        self.addCleanup(self.panel.close)

    def start_app(self, env=None, runtime_dir=None, stem=None):
        own = dict(self.sway.app_env(), **(self.a11y.app_env() if self.a11y else {}))
        app = AppProcess("", accessible=self.a11y is not None, env=dict(own, **(env or {})), runtime_dir=runtime_dir)
        self.keep_app(app, stem)
        if runtime_dir is None:
            self.app = app
        return app

    def content(self):
        """Where the window's content lies on the output, in the layout's units
        (x, y, width, height): the view's rectangle less sway's border."""
        rect, inner = [self.expect_window("shown", visible)[0][k] for k in ("rect", "window_rect")]
        return rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"]

    def save_tree(self, tree, name):
        with open(os.path.join(e2e_env.ARTIFACTS, name), "w") as f:
            f.write(tree.outline() + "\n")

    def expect_window(self, step, check, timeout=WAIT):
        ok, views = self.sway.wait_windows("corvane", check, timeout)
        self.assertTrue(ok, f"{step}: corvane's views are {views}")
        return views

    def expect_stays(self, step, check, seconds=1.0):
        self.expect_window(step, check)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            views = self.sway.windows("corvane")
            self.assertTrue(check(views), f"{step}: did not stay so; corvane's views became {views}")
            time.sleep(0.05)

    def item(self):
        """The application's item, once the watcher holds it."""
        ok, items = self.panel.wait_items(lambda found: len(found) == 1, WAIT)
        self.assertTrue(ok, f"the watcher holds {items}")
        # Under the unique name of Corvane's own connection, not a well-known
        # name that a host would have to follow as well.
        self.assertTrue(items[0][0].startswith(":"), items)
        self.assertEqual(self.panel.owner_pid(items[0][0]), self.app.pid, items)
        return items[0]

    def window_screenshot(self, name):
        view = self.expect_window("shown", visible)[0]
        rect = view["rect"]
        self.shot_rect = rect  # the window's place when shot (the bar may take its rows meanwhile)
        time.sleep(0.5)  # the last frame drawn
        return self.sway.screenshot(os.path.join(e2e_env.ARTIFACTS, name),
                                    (rect["x"], rect["y"], rect["width"], rect["height"]))

    def bar_screenshot(self, name):
        """The bar, the output's top rows above the tiled window."""
        rect = self.expect_window("shown", visible)[0]["rect"]
        width = max(v["rect"]["width"] for v in self.sway.tree()["nodes"] if v.get("type") == "output")
        return self.sway.screenshot(os.path.join(e2e_env.ARTIFACTS, name), (0, 0, width, rect["y"]))

    def expect_drawn_icon(self, bar):
        """The icon at the bar's right end: the application icon's blue, and
        none of the red of swaybar's missing-icon face."""
        right = range(bar.width - bar.height * 2, bar.width)
        pixels = [bar.pixel(x, y) for x in right for y in range(bar.height)]
        blue = sum(1 for r, g, b in pixels if b > 150 and b > r + 60)
        red = sum(1 for r, g, b in pixels if r > 150 and g < 90 and b < 90)
        self.assertGreater(blue, bar.height, f"no icon drawn at the bar's right end ({blue} blue pixels)")
        self.assertLess(red, 4, f"swaybar's missing-icon face ({red} red pixels)")

    def close_and_expect_exit(self, action, what, app=None):
        app = app or self.app
        action()
        try:
            code = app.proc.wait(WAIT)
        except Exception:
            self.fail(f"corvane still running {WAIT} s after {what}")
        self.assertEqual(code, 0, f"exit code after {what}")


class WaylandTrayTest(WaylandCase):
    BAR = True

    def test_native_window_and_its_tray_item_driven_as_a_panel_does(self):
        self.plug()
        self.start_app()
        self.expect_bring_up()
        views = self.expect_window("shown at start", visible)
        self.assertEqual([(v["app_id"], v["focused"]) for v in views], [("corvane", True)])
        self.window_screenshot("wayland-window.png")

        item = self.item()
        props = self.panel.item_properties(item)
        self.assertEqual({k: props[k] for k in ("Id", "Category", "Title", "Status", "ItemIsMenu")},
                         {"Id": "corvane", "Category": "ApplicationStatus", "Title": "Corvane", "Status": "Active",
                          "ItemIsMenu": True})
        self.assertEqual(props["ToolTip"][2], "Corvane")
        sizes = [(w, h) for w, h, data in props["IconPixmap"] if len(data) == w * h * 4]
        self.assertTrue({(s, s) for s in (16, 22, 24, 32, 48, 64)} <= set(sizes), sizes)
        self.assertEqual([label for _, label in self.panel.menu(item)], MENU)
        self.expect_drawn_icon(self.bar_screenshot("wayland-bar.png"))

        self.panel.click(item, "Minimize to System Tray")
        self.expect_stays("after the tray's Minimize to System Tray", lambda v: not visible(v))
        self.panel.click(item, "Show Window")
        self.expect_stays("after the tray's Show Window", lambda v: visible(v) and v[0]["focused"])
        self.panel.click(item, "Minimize to System Tray")
        self.expect_window("hidden before Quit", lambda v: not visible(v))
        self.close_and_expect_exit(lambda: self.panel.click(item, "Quit"), "the tray's Quit")
        self.assertEqual(self.panel.wait_items(lambda found: found == [], WAIT)[1], [])

    def test_a_second_start_brings_the_running_window_back(self):
        self.start_app()
        self.expect_window("shown at start", visible)
        self.panel.click(self.item(), "Minimize to System Tray")
        self.expect_window("hidden to the tray", lambda v: not visible(v))
        later = self.start_app(runtime_dir=self.app.runtime_dir, stem=f"{self._stem()}.later")
        self.assertEqual(later.proc.wait(WAIT), 0)
        later.out.wait_closed(5)
        self.assertEqual(later.out.texts(), [ALREADY_RUNNING])
        self.expect_stays("after the second start", lambda v: visible(v) and v[0]["focused"])
        self.close_and_expect_exit(lambda: self.sway.swaymsg("[app_id=corvane]", "kill"), "the compositor's close")

    def second_start(self, name, env):
        later = self.start_app(env=env, runtime_dir=self.app.runtime_dir, stem=f"{self._stem()}.{name}")
        self.assertEqual(later.proc.wait(WAIT), 0, f"the {name} start's exit code")
        later.out.wait_closed(5)
        self.assertEqual(later.out.texts(), [ALREADY_RUNNING])

    def test_a_second_start_with_the_launchers_token_brings_the_window_forward(self):
        # The client's side of the Wayland connection on standard error: the token handed on.
        self.start_app(env={"WAYLAND_DEBUG": "client"})
        self.expect_window("shown at start", lambda v: visible(v) and v[0]["focused"])
        # An empty workspace in front: the window stays mapped, out of sight and without the focus.
        self.sway.swaymsg("workspace", "2")
        self.addCleanup(self.sway.swaymsg, "workspace", "1")  # the next case's window opens there
        behind = lambda v: len(v) == 1 and not visible(v) and not v[0]["focused"] and not v[0]["urgent"]
        self.expect_window("behind another workspace", behind)
        # Without a token the compositor keeps the focus where it is (the toolkit's
        # own request carries no input of the user's and is refused): what lets the
        # window forward below is the token alone.
        self.second_start("untokened", {"XDG_ACTIVATION_TOKEN": None})
        self.expect_stays("after a second start without a token", behind, seconds=1.5)
        self.second_start("unknown token", {"XDG_ACTIVATION_TOKEN": "corvane-e2e-no-such-token"})
        self.expect_stays("after a second start with a token sway never gave", behind, seconds=1.5)

        # A launcher's token: Corvane hands it to the compositor for its window, which
        # accepts it as its version does.
        token = self.sway.activation_token()
        mark = self.app.err.mark()
        self.second_start("tokened", {"XDG_ACTIVATION_TOKEN": token})
        self.app.err.wait_for(activation_request(token), mark, WAIT)
        version = self.sway.version()
        if seatless_token_outcome(version) == "focused":
            self.expect_stays(f"after a second start with the launcher's token (sway {version})",
                              lambda v: visible(v) and v[0]["focused"])
            self.sway.swaymsg("workspace", "2")
            self.expect_window("behind another workspace again", behind)
        else:
            self.expect_stays(f"after a second start with the launcher's token (sway {version}: urgent)",
                              lambda v: len(v) == 1 and not visible(v) and v[0]["urgent"])

        # The token of a launcher that is sway itself (a key binding's exec; sway 1.9 and
        # later hand one): it carries the seat, and brings the window forward, focused.
        launched = self.sway.exec_token()
        if launched is not None:
            mark = self.app.err.mark()
            self.second_start("launched", {"XDG_ACTIVATION_TOKEN": launched})
            self.app.err.wait_for(activation_request(launched), mark, WAIT)
            self.expect_stays(f"after a second start with sway's own token (sway {version})",
                              lambda v: visible(v) and v[0]["focused"])
        self.close_and_expect_exit(lambda: self.sway.swaymsg("[app_id=corvane]", "kill"), "the compositor's close")


    def test_show_window_brings_forward_a_window_the_toolkit_takes_for_shown(self):
        # A window out of sight that the toolkit was never told about, as after a
        # compositor's own minimise: "Show Window" must still bring it forward.
        self.start_app()
        self.expect_window("shown at start", lambda v: visible(v) and v[0]["focused"])
        self.sway.swaymsg("workspace", "2")
        self.expect_window("behind another workspace", lambda v: len(v) == 1 and not visible(v))
        item = self.item()
        self.panel.provide_token(item, self.sway.activation_token())
        self.panel.click(item, "Show Window")
        self.expect_stays("after the tray's Show Window", lambda v: visible(v) and v[0]["focused"])
        self.close_and_expect_exit(lambda: self.panel.click(item, "Quit"), "the tray's Quit")


class WaylandHostsTest(WaylandCase):
    BAR = False
    ACCESSIBLE = True

    def press_minimise(self):
        """The window group's "Minimize to System Tray", pressed as an assistive tool does."""
        button = self.a11y.snapshot(self.app.pid).find("push button", "Minimize to System Tray")
        self.a11y.do_action(self.app.pid, button.path, "click")

    def test_without_a_watcher_the_minimise_button_only_asks_to_minimise(self):
        # The client's side of the Wayland connection on standard error: what Corvane asks of the compositor.
        self.start_app(env={"WAYLAND_DEBUG": "client"})
        in_front = lambda v: len(v) == 1 and visible(v) and v[0]["focused"]
        self.expect_stays("shown at start, no watcher", in_front)
        mark = self.app.err.mark()
        self.press_minimise()
        # A minimise request, which sway does not carry out: the window stays
        # where it was, mapped and in front, not hidden with no way back.
        self.app.err.wait_for(MINIMISE_REQUEST, mark, WAIT)
        self.expect_stays("after the button, no watcher", in_front, seconds=1.5)
        frame = self.a11y.snapshot(self.app.pid).find("frame", "Corvane")
        self.assertTrue({"showing", "visible"} <= frame.states, frame.states)
        # The same press once a watcher has the item: the window goes to the tray, and comes back from it.
        watcher = wayland.Watcher(self.bus.address)
        self.addCleanup(watcher.stop)
        item = self.item()
        mark = self.app.err.mark()
        self.press_minimise()
        self.expect_stays("after the button, with a watcher", lambda v: not visible(v))
        self.assertEqual(self.app.err.find_all(MINIMISE_REQUEST, mark), [])
        self.panel.click(item, "Show Window")
        self.expect_stays("after the tray's Show Window", in_front)
        self.close_and_expect_exit(lambda: self.panel.click(item, "Quit"), "the tray's Quit")

    def test_a_watcher_that_comes_after_the_start_gets_the_item(self):
        self.start_app()
        self.expect_stays("shown at start, no watcher", visible, seconds=2.0)
        watcher = wayland.Watcher(self.bus.address)
        self.addCleanup(watcher.stop)
        item = self.item()
        self.assertEqual(watcher.registered(), [item[0]])
        self.assertEqual(self.panel.item_properties(item)["Id"], "corvane")
        self.panel.click(item, "Minimize to System Tray")
        self.expect_stays("hidden to the later watcher's tray", lambda v: not visible(v))
        self.close_and_expect_exit(lambda: self.panel.click(item, "Quit"), "the tray's Quit")

    def test_the_window_comes_back_when_the_watcher_ends_while_it_is_hidden(self):
        watcher = wayland.Watcher(self.bus.address)
        self.addCleanup(watcher.stop)
        self.start_app()
        self.expect_window("shown at start", visible)
        item = self.item()
        self.panel.click(item, "Minimize to System Tray")
        self.expect_stays("hidden to the tray", lambda v: not visible(v))
        watcher.stop()
        self.expect_stays("after the watcher ended", visible)
        self.close_and_expect_exit(lambda: self.sway.swaymsg("[app_id=corvane]", "kill"), "the compositor's close")


class WaylandScaleTest(WaylandCase):
    BAR = True
    SCALE = 2
    ACCESSIBLE = True

    def test_twice_the_scale_with_less_room_than_the_window_asks(self):
        self.plug()
        self.start_app()
        self.expect_bring_up()
        self.expect_window("shown at start", visible)
        shot = self.window_screenshot("wayland-window-scale2.png")
        rect = self.shot_rect
        self.assertEqual((shot.width, shot.height), (rect["width"] * 2, rect["height"] * 2))
        self.expect_drawn_icon(self.bar_screenshot("wayland-bar-scale2.png"))
        self.close_and_expect_exit(lambda: self.panel.click(self.item(), "Quit"), "the tray's Quit")

    def test_twice_the_scale_draws_the_large_pictures(self):
        # Room for the whole window: 2560 x 1600 pixels, 1280 x 800 in the layout's units.
        self.sway.swaymsg("output", "HEADLESS-1", "mode", "2560x1600")
        self.addCleanup(self.sway.swaymsg, "output", "HEADLESS-1", "mode", "1280x800")
        self.start_simulator()
        for command in HIGH_QUALITY_DONGLE["commands"]:
            self.sim.command(command)
        self.sim.sync()
        self.plug()
        self.start_app()
        self.expect_bring_up()

        def settled(tree):
            # The dongle's state shown, and the frame as large as the room sway gives it.
            return view(tree) == HIGH_QUALITY_DONGLE["view"] and tree.find("frame").extents[2:] == self.content()[2:]

        ok, tree = self.a11y.wait_for(self.app.pid, settled, timeout=WAIT)
        self.save_tree(tree, "wayland-window-scale2-large.atspi.txt")
        self.assertTrue(ok, f"the window shows {view(tree)}, its frame is {tree.find('frame').extents}, "
                            f"its room {self.content()}")
        time.sleep(0.5)  # the last frame drawn
        shot = self.sway.screenshot(os.path.join(e2e_env.ARTIFACTS, "wayland-window-scale2-large.png"),
                                    self.content())
        fx, fy, fw, fh = tree.find("frame").extents
        self.assertEqual((shot.width, shot.height), (fw * 2, fh * 2))
        # Every picture in sight: the content does not scroll here.
        pictures = [switch_button(tree, label) for label in SWITCHES] + [tree.find("icon", description="Brisco")]
        outside = [(n.name or n.description) for n in pictures if n.showing and not (
            fx <= n.extents[0] and fy <= n.extents[1] and n.extents[0] + n.extents[2] <= fx + fw
            and n.extents[1] + n.extents[3] <= fy + fh)]
        self.assertEqual(outside, [])
        check_scale2_pictures(self, scale2_pictures(shot, tree, (0, 0), HIGH_QUALITY_DONGLE["view"]["switches"],
                                                    "wayland-scale2-pictures.txt"))
        self.close_and_expect_exit(lambda: self.panel.click(self.item(), "Quit"), "the tray's Quit")


if __name__ == "__main__":
    e2e_env.main()
