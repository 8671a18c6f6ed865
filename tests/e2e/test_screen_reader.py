"""End-to-end: the shipped build/corvane as a blind user meets it, through a
real screen reader (Orca, headless: screen_reader.py).

The window is driven by the keyboard alone (XTest) while Orca follows it over
the accessibility bus; what Orca would say is read from its debug log. At each
Tab stop the focused control is also read from the accessibility tree, so
every stop is compared with a table of the controls (role, name, state) and
with what Orca said there: the name, the role as the accessibility library
words it, the true state in Orca's own words (from its own module, so the test
does not depend on one Orca release's phrasing), and never Orca's word for an
unusable control on a usable one.

- OrcaConnectedTest: a round of Tab through the connected window in English,
  then Space on each shown switch: Orca says the switch's new state and the
  dongle gets the command.
- OrcaLanguageTest: the same round in German: every stop named, in German.
- OrcaNoDongleTest: the window without a dongle: every stop named and usable,
  and the status bar read by Orca's status-bar command.
"""
import os
import time
import unittest

import atspi
import e2e_env
import screen_reader
import xscreen
from harness import WAIT, display, record_text
from test_desktop import NO_DONGLE, NOTE, READING_ORDER, VALUE_CAPTIONS, status_text
from test_window import APTX_LOSSLESS, HIGH_QUALITY_DONGLE, LED, SWITCHES, WindowCase

QUIET = 0.8  # Orca has finished with a key once its log has been quiet this long


def focused_node(tree):
    found = [n for n in tree.walk() if "focused" in n.states and n.role != "table cell"]
    return found[0] if len(found) == 1 else None


class OrcaCase(WindowCase):
    """One Orca per test program, started before the first case."""

    @classmethod
    def setUpClass(cls):
        try:
            cls.orca = screen_reader.Orca(atspi.bus_for(display()), display())
        except screen_reader.ScreenReaderUnavailable as exc:
            if e2e_env.in_ci():
                raise
            raise unittest.SkipTest(str(exc))
        cls.words = cls.orca.words()

    @classmethod
    def tearDownClass(cls):
        cls.orca.save(os.path.join(e2e_env.ARTIFACTS, f"{cls.__name__}.orca-debug.txt"))
        cls.orca.stop()

    def setUp(self):
        super().setUp()
        self.heard = []  # (key, focused control, what Orca said): kept among the artefacts
        self.addCleanup(self.save_heard)

    def save_heard(self):
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        with open(os.path.join(e2e_env.ARTIFACTS, f"{self._stem()}.orca.txt"), "w") as f:
            for key, control, said in self.heard:
                f.write(f"{key} -> {control}: {said}\n")

    def press(self, key, window_id):
        """Presses `key`; returns (the focused control then, what Orca said)."""
        mark = self.orca.mark()
        xscreen.press_keys(self.app.display_name, [key], window_id)
        said = self.orca.wait_quiet(mark, QUIET)
        tree = self.bus.snapshot(self.app.pid)
        node = focused_node(tree)
        self.heard.append((key, node and (node.role, node.name, sorted(node.states)), said))
        return node, said

    def tab_round(self, window_id, limit=40):
        """Tab until the focus comes back to where the round began: each stop as (node, what Orca said)."""
        stops = []
        for _ in range(limit):
            node, said = self.press("Tab", window_id)
            self.assertIsNotNone(node, f"no focused control after Tab; Orca said {said}")
            if stops and (node.role, node.name) == (stops[0][0].role, stops[0][0].name):
                return stops
            stops.append((node, said))
        self.fail(f"the Tab round did not come back to its start in {limit} stops")

    @staticmethod
    def state_word(node):
        """The key of Orca's word for the control's state, or None for a control without one."""
        if node.role == "check box":
            return "checked" if node.checked else "not checked"
        if node.role == "radio button":
            return "selected" if node.checked else "not selected"
        return None

    def check_stop(self, node, said):
        """What Orca said at a stop tells the control's name, role and true state."""
        text = " ".join(said)
        what = f"{node.role} {node.name!r}: Orca said {said}"
        self.assertTrue(node.name.strip(), f"a stop without a name: {what}")
        self.assertIn(node.name, text, what)
        self.assertIn(node.localized_role, text, what)
        state = self.state_word(node)
        if state is not None:
            self.assertTrue(self.speaks_state(said, state), what)
        self.assertTrue(node.enabled, what)
        self.assertFalse(speaks(said, self.words["grayed"]), f"an enabled control said unusable: {what}")

    def speaks_state(self, said, key):
        """Whether Orca said the state `key` ("checked", "not selected", ...) in its words."""
        others = [self.words[k] for k in self.words if k != key and self.words[key] in self.words[k]]
        return speaks(said, self.words[key], others)

    def start_window(self, dongle=None, lang=None):
        """The window on the display with Orca following it, connected to a
        simulator playing `dongle` when given; returns the frame's window id."""
        env = dict(self.bus.app_env(), **({"LANG": lang} if lang else {}))
        no_dongle = catalogue(lang.split("_")[0])(NO_DONGLE) if lang else NO_DONGLE
        if dongle is None:
            self.start_simulator()
            self.start_app(env=env)
            ok, _ = self.bus.wait_for(self.app.pid, lambda t: status_text(t) == no_dongle,
                                      timeout=WAIT)
            self.assertTrue(ok, "the window without a dongle did not show")
        else:
            self.start_simulator()
            for command in dongle["commands"]:
                self.sim.command(command)
            self.sim.sync()
            self.start_app(env=env)
            self.bus.snapshot(self.app.pid)
            self.plug()
            self.expect_bring_up()
            ok, _ = self.bus.wait_for(self.app.pid, lambda t: status_text(t) != no_dongle
                                      and all(n.enabled for n in t.find_all("check box") if n.showing),
                                      timeout=WAIT)
            self.assertTrue(ok, "the connected window did not show")
        window_id = self.app_window().id
        # Orca has taken the window in once it has said the frame's title.
        mark = self.orca.mark()
        xscreen.press_keys(self.app.display_name, [], window_id)
        self.orca.wait_quiet(mark, QUIET, timeout=5, at_least_one=False)
        return window_id



def speaks(said, phrase, longer=()):
    """Whether `phrase` is among what Orca said as words of their own, apart
    from the `longer` phrases that hold it ("checked" in "not checked")."""
    import re
    text = " ".join(said)
    for other in longer:
        text = re.sub(rf"(?<!\w){re.escape(other)}(?!\w)", " ", text)
    return re.search(rf"(?<!\w){re.escape(phrase)}(?!\w)", text) is not None


# The feature byte sent as the LED switch, then the aptX Lossless one, is
# turned (the dongle starts with FT=05: LED and GATT client on).
FEATURE_COMMANDS = {LED: "FT=04", APTX_LOSSLESS: "FT=06"}

# The stops of the connected window (the high-quality dongle), with the
# state each must be read with (checked or selected; None: no such state).
STOP_STATES = {("radio button", "High Quality (one-to-one)"): True}
STOP_STATES.update({("check box", label): on for label, on in HIGH_QUALITY_DONGLE["view"]["switches"].items()})


class OrcaConnectedTest(OrcaCase):
    def test_a_tab_round_reads_every_stop_with_its_name_role_and_state_and_space_tells_the_new_state(self):
        started = time.monotonic()
        window_id = self.start_window(HIGH_QUALITY_DONGLE)
        stops = self.tab_round(window_id)
        # The round, from wherever it began, is the window's reading order.
        seen = [(n.role, n.name) for n, _ in stops]
        at = seen.index(READING_ORDER[0]) if READING_ORDER[0] in seen else 0
        self.assertEqual(seen[at:] + seen[:at], READING_ORDER)
        for node, said in stops:
            with self.subTest(stop=f"{node.role} {node.name}"):
                self.check_stop(node, said)
                expected = STOP_STATES.get((node.role, node.name))
                if expected is not None:
                    self.assertEqual(node.checked, expected)
                if node.role == "label":  # a state value, read under its caption
                    self.assertIn(VALUE_CAPTIONS[node.name], " ".join(said))
                if node.name == "Broadcast Name, maximum 30 characters":
                    # The field's name comes first, before its content.
                    text = " ".join(said)
                    self.assertLess(text.find(node.name), text.find("Brisco Broadcast"), said)
                if node.name == NOTE:
                    self.assertTrue(speaks(said, NOTE), said)  # the whole note, not its first line only
        # Space on each shown switch: Orca says its new state, and the dongle is told.
        shown = [label for label in SWITCHES if HIGH_QUALITY_DONGLE["view"]["shown"].get(label, True)]
        for label in shown:
            with self.subTest(switch=label):
                self.tab_to_control(("check box", label), window_id)
                sim_mark = self.sim.log.mark()
                node, said = self.press("space", window_id)
                now_on = not HIGH_QUALITY_DONGLE["view"]["switches"][label]
                self.assertEqual((node.name, node.checked), (label, now_on))
                self.assertTrue(self.speaks_state(said, "checked" if now_on else "not checked"), said)
                if label in FEATURE_COMMANDS:
                    self.sim.log.wait_for(f"sim: <- BC:{FEATURE_COMMANDS[label]}", sim_mark, WAIT)
        record_text(f"Orca: connected round and switches: {time.monotonic() - started:.1f} s")

    def tab_to_control(self, control, window_id):
        for _ in range(len(READING_ORDER) + 2):
            node = focused_node(self.bus.snapshot(self.app.pid))
            if node is not None and (node.role, node.name) == control:
                return
            self.press("Tab", window_id)
        self.fail(f"Tab did not reach {control}")


def catalogue(lang):
    """The translation lookup of the catalogue the program loads for `lang`
    (its compiled file among the build's locales)."""
    import gettext
    return gettext.translation("messages", os.path.join(e2e_env.BUILD_DIR, "locales"), languages=[lang]).gettext


class OrcaLanguageTest(OrcaCase):
    def test_a_tab_round_in_german_reads_every_stop_with_its_german_name(self):
        started = time.monotonic()
        tr = catalogue("de")
        window_id = self.start_window(HIGH_QUALITY_DONGLE, lang="de_DE.UTF-8")
        stops = self.tab_round(window_id)
        self.assertEqual(len(stops), len(READING_ORDER))
        for node, said in stops:
            with self.subTest(stop=f"{node.role} {node.name}"):
                self.check_stop(node, said)
        seen = {(n.role, n.name): " ".join(said) for n, said in stops}
        self.assertIn(("radio button", tr("High Quality (one-to-one)")), seen)
        self.assertNotEqual(tr("High Quality (one-to-one)"), "High Quality (one-to-one)")
        for value, caption in ((tr("Connected"), tr("Dongle State")), (tr("Disconnected"), tr("LE Audio State"))):
            self.assertIn(caption, seen[("label", value)])
        record_text(f"Orca: German round: {time.monotonic() - started:.1f} s")


class OrcaNoDongleTest(OrcaCase):
    def test_without_a_dongle_every_stop_is_named_and_usable_and_the_status_bar_is_read(self):
        started = time.monotonic()
        window_id = self.start_window()
        stops = self.tab_round(window_id)
        self.assertEqual({(n.role, n.name) for n, _ in stops},
                         {("push button", "Minimize to System Tray"), ("push button", "Quit App"),
                          ("push button", "Third-Party Software Licenses"), ("push button", "Support Link"),
                          ("text", NOTE)})
        for node, said in stops:
            with self.subTest(stop=f"{node.role} {node.name}"):
                self.check_stop(node, said)
        # Orca's command that reads the status bar: Orca key (Insert) and keypad Enter, twice.
        mark = self.orca.mark()
        screen_reader.press_orca_key(self.app.display_name, "KP_Enter", times=2, window_id=window_id)
        said = self.orca.wait_quiet(mark, QUIET)
        self.assertIn(NO_DONGLE, " ".join(said))
        record_text(f"Orca: window without a dongle: {time.monotonic() - started:.1f} s")



if __name__ == "__main__":
    e2e_env.main()
