"""End-to-end: a broadcast key typed into the shipped program's window reaches
the dongle whole and shows up nowhere else: not in the program's output, not in
the simulator's log, not in this test program's own output (the ctest log).

The key is a canary made at run time; only its digest is printed."""
import os
import time

import atspi_probe
import e2e_env
import fakesite
import output_guard
from atspi_probe import first, has, role
from harness import WAIT, E2ECase, display, send

KEY_TRACE = send("BE=")  # the send trace of a key: the frame up to its "="


def key_entry(root):
    """The broadcast key entry, once it takes input."""
    return first(root, lambda a: role(a) == "password text" and has(a, "enabled") and has(a, "sensitive"))


def name_entry(root):
    """The broadcast name entry: the text entry in the key entry's panel."""
    entry = key_entry(root)
    if entry is None:
        return None
    panel = entry.get_parent()
    return next((a for a in atspi_probe.children(panel) if role(a) == "text"), None)


def received_commands(sim, timeout=WAIT):
    """Every command the simulator has received, raw. Kept out of any message:
    the simulator's listing holds the key in clear."""
    mark = sim.out.mark()
    sim.command("commands")
    try:
        end = sim.out.wait_for(lambda t: t.startswith("commands: "), mark, timeout)
    except AssertionError:
        raise AssertionError("the simulator did not list the commands it received") from None
    return [t.split(": ", 1)[1] for t in sim.out.texts(mark, end) if t.startswith("command ")]


def key_commands(sim):
    return [c for c in received_commands(sim) if c.startswith("BC:BE=")]


class BroadcastKeyTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.canaries = []
        self.addCleanup(self.check_artefacts)  # runs after the program's and the simulator's output are saved
        atspi_probe.start(display())
        self.plug()
        self.out = self.start_app(accessible=True)
        self.expect_bring_up()

    def wait_focused(self, acc_finder, what):
        atspi_probe.wait_for(self.app.pid, lambda root: True if has(acc_finder(root), "focused") else None,
                             WAIT, what)

    def type_key(self, canary, finish):
        """Focuses the key entry, gives it the canary as its text, then ends the
        input the way `finish` does."""
        entry = atspi_probe.wait_for(self.app.pid, key_entry, WAIT, "enabled broadcast key entry")
        atspi_probe.grab_focus(entry)
        self.wait_focused(key_entry, "focused key entry")
        atspi_probe.set_text(entry, canary)
        finish(self)

    def press_enter(self):
        atspi_probe.press_key(self.app.display_name, self.app.pid, "Return")

    def move_focus_on(self):
        atspi_probe.grab_focus(atspi_probe.wait_for(self.app.pid, name_entry, WAIT, "broadcast name entry"))
        self.wait_focused(name_entry, "focused name entry")

    ROUTES = [("Enter", press_enter), ("focus moving on", move_focus_on)]

    def test_a_key_typed_into_the_window_reaches_the_dongle_whole_and_shows_nowhere_else(self):
        for route, finish in self.ROUTES:
            with self.subTest(route=route):
                canary = output_guard.make_canary()
                self.canaries.append(canary)
                print(f"\n    canary key for {route}: sha256 {output_guard.digest(canary)}", flush=True)
                before = len(key_commands(self.sim))
                traces = len(self.out.find_all(KEY_TRACE))
                self.type_key(canary, finish)
                deadline = time.monotonic() + WAIT
                while canary not in [c[len("BC:BE="):] for c in key_commands(self.sim)[before:]]:
                    if time.monotonic() > deadline:
                        self.fail(f"no key command carrying the canary ({output_guard.digest(canary)}) "
                                  f"reached the dongle within {WAIT} s")
                    time.sleep(0.2)
                sent = [c[len("BC:BE="):] for c in key_commands(self.sim)[before:]]
                self.assertEqual([output_guard.digest(k) for k in sent], [output_guard.digest(canary)] * len(sent),
                                 "every key the dongle received is the canary, whole")
                self.out.wait_for(KEY_TRACE, 0)
                self.assertGreaterEqual(len(self.out.find_all(KEY_TRACE)) - traces, 1, "the send is traced")

        code, _ = self.app.close_window(timeout=WAIT)
        self.assertEqual(code, 0)
        self.app.out.wait_closed(WAIT)
        self.app.err.wait_closed(WAIT)
        outputs = {"the program's standard output": self.app.out.raw_bytes(),
                   "the program's standard error": self.app.err.raw_bytes(),
                   "the simulator's log": self.sim.log.raw_bytes()}
        for where, data in outputs.items():
            for canary in self.canaries:
                self.assertFalse(output_guard.leaks(data, canary),
                                 f"canary {output_guard.digest(canary)} appears in {where}")

    def check_artefacts(self):
        stem = self._stem()
        for entry in os.scandir(e2e_env.ARTIFACTS):
            if not entry.name.startswith(stem + "."):
                continue
            with open(entry.path, "rb") as f:
                data = f.read()
            for canary in self.canaries:
                if output_guard.leaks(data, canary):
                    raise AssertionError(f"canary {output_guard.digest(canary)} appears in the artefact {entry.name}")


def prepare():
    fakesite.enter_private_network()  # the window's display and its accessibility bus kept to ourselves
    output_guard.start_tee()


if __name__ == "__main__":
    e2e_env.main(prepare=prepare, finish=output_guard.finish)
