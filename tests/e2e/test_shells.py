"""End-to-end: the shipped build/corvane under the desktops most users run,
headless (shells.py), its tray icon on the shell's own StatusNotifier host.
Run by `make test-desktops`, which installs the shells; not part of `make
test`.

- GnomeWaylandTest: GNOME Shell 43 with the AppIndicator extension, Corvane
  a native Wayland client. The item is registered under Corvane's own
  connection and still held 5 s after the start; its menu's three items work
  through com.canonical.dbusmenu's Event: "Minimize to System Tray" takes the
  window off the shell's window list, "Show Window" brings it back, "Quit"
  ends the program with code 0.
- GnomeX11Test: the same shell, Corvane an X11 client of its Xwayland, ten
  starts in a row: each time the icon is registered and still held 5 s
  later, and "Quit" ends the program with code 0.

In both the shell matches the window to the package's desktop file
(com.brisco.Corvane.desktop, installed for the shell with a stand-in program
of its Exec name) through its StartupWMClass, which names the window's
Wayland app id and X11 class alike.

Every run's standard error is checked for the toolkit's complaints."""
import os
import time
import unittest

import e2e_env
import shells
import wayland
from app_process import AppProcess
from harness import WAIT, E2ECase

MENU = ["Show Window", "Minimize to System Tray", "Quit"]
# The package's desktop file, installed for the shell as the package installs it.
DESKTOP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                            "com.brisco.Corvane.desktop")
HELD = 5.0  # seconds after the start for which the icon must stay


class ShellCase(E2ECase):
    @classmethod
    def setUpClass(cls):
        cls.bus = cls.shell = None
        try:
            cls.bus = wayland.SessionBus()
            cls.shell = shells.GnomeShell(cls.bus, applications=[DESKTOP_FILE], programs=["corvane"])
        except (wayland.WaylandUnavailable, shells.ShellUnavailable) as exc:
            cls.tearDownClass()
            if e2e_env.in_ci():
                raise
            raise unittest.SkipTest(str(exc))

    @classmethod
    def tearDownClass(cls):
        if cls.shell is not None:
            os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
            with open(os.path.join(e2e_env.ARTIFACTS, f"{cls.__name__}.shell.txt"), "w") as f:
                f.write(cls.shell.log())
            cls.shell.stop()
        if cls.bus is not None:
            cls.bus.stop()

    def setUp(self):
        super().setUp()
        self.panel = wayland.Panel(self.bus.address)
        self.addCleanup(self.panel.close)

    def start_app(self, env, stem=None):
        app = AppProcess("", env=env)
        self.keep_app(app, stem)
        self.app = app
        return app

    def item(self, app):
        """Corvane's item, once the shell's watcher holds it: under the unique name of Corvane's connection."""
        ok, items = self.panel.wait_items(lambda found: any(self.owned_by(i, app) for i in found), WAIT)
        self.assertTrue(ok, f"the watcher holds {items}")
        return [i for i in items if self.owned_by(i, app)][0]

    def owned_by(self, item, app):
        try:
            return item[0].startswith(":") and self.panel.owner_pid(item[0]) == app.pid
        except Exception:  # gone meanwhile
            return False

    def expect_held(self, app, started):
        """The item still held `HELD` seconds after the start, and all the while since it came."""
        item = self.item(app)
        while time.monotonic() < started + HELD:
            self.assertIn(item, self.panel.items(), "the shell dropped the icon")
            time.sleep(0.1)
        self.assertIn(item, self.panel.items(), "the shell dropped the icon")
        return item

    def quit(self, app, item):
        self.panel.click(item, "Quit")
        try:
            code = app.proc.wait(WAIT)
        except Exception:
            self.fail(f"corvane still running {WAIT} s after the tray's Quit")
        self.assertEqual(code, 0, "exit code after the tray's Quit")


class GnomeWaylandTest(ShellCase):
    def expect_window(self, step, check):
        ok, found = self.shell.wait_windows(check, WAIT)
        self.assertTrue(ok, f"{step}: the shell's windows titled Corvane are {found}")

    def test_icon_menu_and_quit(self):
        started = time.monotonic()
        app = self.start_app(self.shell.app_env())
        shown = lambda ws: len(ws) == 1 and not ws[0].get("is-hidden")
        self.expect_window("shown at start", shown)
        # The shell finds the window's icon and name through the package's desktop file.
        self.assertEqual(self.shell.app_windows()[0].get("app-id"), os.path.basename(DESKTOP_FILE))
        item = self.expect_held(app, started)
        self.assertEqual([label for _, label in self.panel.menu(item)], MENU)
        self.panel.click(item, "Minimize to System Tray")
        self.expect_window("after the tray's Minimize to System Tray", lambda ws: ws == [])
        self.panel.click(item, "Show Window")
        self.expect_window("after the tray's Show Window", shown)
        self.quit(app, item)


class GnomeX11Test(ShellCase):
    STARTS = int(os.environ.get('CORVANE_E2E_STARTS', '10'))

    def test_ten_starts_the_icon_stays(self):
        for n in range(1, self.STARTS + 1):
            with self.subTest(start=n):
                started = time.monotonic()
                app = self.start_app(self.shell.x11_env(), stem=f"{self._stem()}.{n}")
                item = self.expect_held(app, started)
                self.assertEqual([w.get("app-id") for w in self.shell.app_windows()], [os.path.basename(DESKTOP_FILE)])
                self.quit(app, item)


if __name__ == "__main__":
    e2e_env.main()
