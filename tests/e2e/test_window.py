"""End-to-end: what the shipped build/corvane's window shows of a connected
dongle, read from outside the process on the accessibility bus (AT-SPI) as a
screen reader reads it, with a screenshot of it kept among the artefacts; and
clicks on a switch, by an assistive tool and by the pointer, arriving at the
dongle simulator as the matching command."""
import os

import atspi
import e2e_env
import xscreen
from app_process import thread_stacks
from harness import BRING_UP, SEND_LINE, WAIT, E2ECase, display, handled, send

PREFER = "Prefer using LE audio for dual-mode devices (Must be disabled for aptX™ Lossless)"
PUBLIC = "Public broadcast (Must be enabled for compatibility with Auracast™)"
HIGH_QUALITY = "Broadcast high-quality music, otherwise, voice (Must be disabled for compatibility with Auracast™)"
ENCRYPT = "Encrypt broadcast; please set a key first"
LED = "LED"
APTX_LOSSLESS = "aptX™ Lossless"
GATT = "GATT Client"
SWITCHES = [PREFER, PUBLIC, HIGH_QUALITY, ENCRYPT, LED, APTX_LOSSLESS, GATT]
MODES = ["High Quality (one-to-one)", "Gaming (one-to-one)", "Broadcast"]
GROUPS = {  # the framed groups by their captions; the settings are the switch rows (the version links stay enabled)
    "audio mode": lambda tree: tree.group("Audio Mode"),
    "broadcast": lambda tree: tree.group("LE Broadcast"),
    "devices": lambda tree: tree.group("Most Recently Used Devices"),
    "settings": lambda tree: tree.find("check box", LED).parent,
    "window": lambda tree: tree.group("Window"),
}
DISCONNECTED_GROUPS = {"audio mode": False, "broadcast": False, "devices": False, "settings": False, "window": True}

# Two dongles between which every switch is seen both on and off.
HIGH_QUALITY_DONGLE = {
    "commands": ["set mode 0", "set source 4", "set leaudio 0", "set prefer 1", "set bmode 5", "set feature 5",
                 "set codec 6 0xC4 420", "set name Brisco Broadcast", "device clear",
                 "device add A0B1C2D3E4F5 Kestrel Headphones", "device add 1C52D6E7F809 Living Room",
                 "device add 5C1A2B3C4D5E Galaxy Buds2 Pro"],
    "view": {
        "mode": [MODES[0]],
        "dongle state": "Connected",
        "LE audio state": "Disconnected",
        "codec": "aptX™ Adaptive @ 420Kbps RSSI -60dBm",
        # BM 5: encrypted (1) and high-quality music (4); FT 5: LED (1) and GATT client (4).
        "switches": {PREFER: True, PUBLIC: False, HIGH_QUALITY: True, ENCRYPT: True,
                     LED: True, APTX_LOSSLESS: False, GATT: True},
        "shown": {APTX_LOSSLESS: True, GATT: False},
        "broadcast name": "Brisco Broadcast",
        "devices": ["Kestrel Headphones", "Living Room", "Galaxy Buds2 Pro"],
        "enabled": {"audio mode": True, "broadcast": True, "devices": True, "settings": True, "window": True},
    },
}
BROADCAST_DONGLE = {
    "commands": ["set mode 2", "set source 6", "set leaudio 5", "set prefer 0", "set bmode 2", "set feature 2",
                 "set codec 10 200 900", "set name Kitchen Party", "device clear",
                 "device add 0C1D2E3F4A5B Bose QC Earbuds II"],
    "view": {
        "mode": [MODES[2]],
        "dongle state": "Audio streaming",
        "LE audio state": "Broadcast streaming",
        "codec": "aptX™ Lossless @ 900Kbps RSSI -56dBm",
        "switches": {PREFER: False, PUBLIC: True, HIGH_QUALITY: False, ENCRYPT: False,
                     LED: False, APTX_LOSSLESS: True, GATT: False},
        "shown": {APTX_LOSSLESS: False, GATT: True},
        "broadcast name": "Kitchen Party",
        "devices": ["Bose QC Earbuds II"],
        "enabled": {"audio mode": True, "broadcast": True, "devices": False, "settings": True, "window": True},
    },
}


def switch_button(tree, label):
    """A switch's picture button: it follows its check box and carries the
    same name."""
    button = tree.find("check box", label).sibling_after()
    assert button is not None and button.role == "push button" and button.name == label, \
        f"no button named {label!r} after its check box"
    return button


def switch_images():
    """The two pictures a switch's button shows, from the files next to the program."""
    return {word: xscreen.read_png(os.path.join(e2e_env.BUILD_DIR, name))
            for word, name in (("on", "onS.png"), ("off", "offS.png"))}


def shown_image(picture, button, images):
    """Which of `images` the button shows on the screen, when that one is
    close and clearly closer than the rest (otherwise None); also returns the
    mean differences, for the record."""
    word, differences = xscreen.closest_image(picture, button.extents, images)
    if word is None:
        return None, differences
    close = differences[word] < 12 and all(differences[word] * 2 < d for w, d in differences.items() if w != word)
    return (word if close else None), differences


def scale2_pictures(shot, tree, frame_pixel, switches, record):
    """What a window drawn at twice the scale shows where its pictures lie:
    for each switch of `switches` (label: on) whose button is shown, and for
    the logo ("logo"), the picture expected there, the closest of the
    candidates and the mean differences from each (xscreen.closest_image).
    The candidates are the large forms drawn for twice the scale ("on", "off",
    "logo") and the scale-1 pictures enlarged, as a toolkit enlarges them ("on
    enlarged", ...). `shot` holds the screen's pixels, `frame_pixel` is the
    pixel of the frame's top left corner. The differences are also kept in
    the artefacts' file `record`."""
    fx, fy = tree.find("frame").extents[:2]

    def box(node):
        x, y, w, h = node.extents
        return frame_pixel[0] + (x - fx) * 2, frame_pixel[1] + (y - fy) * 2, w * 2, h * 2

    def read(name):
        return xscreen.read_png(os.path.join(e2e_env.BUILD_DIR, name))

    small = switch_images()
    switch_candidates = {"on": read("onS@2x.png"), "off": read("offS@2x.png"),
                         "on enlarged": xscreen.enlarged(small["on"], 2),
                         "off enlarged": xscreen.enlarged(small["off"], 2)}
    found = {}
    for label, on in switches.items():
        button = switch_button(tree, label)
        if button.showing:
            found[label] = ("on" if on else "off",) + xscreen.closest_image(shot, box(button), switch_candidates)
    logo_candidates = {"logo": read("CorvaneHeader@2x.png"),
                       "logo enlarged": xscreen.enlarged(read("CorvaneHeader.png"), 2)}
    found["logo"] = ("logo",) + xscreen.closest_image(shot, box(tree.find("icon", description="Brisco")),
                                                       logo_candidates)
    os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
    with open(os.path.join(e2e_env.ARTIFACTS, record), "w") as f:
        f.writelines(f"{what}: {differences}\n" for what, (_, _, differences) in found.items())
    return found


def check_scale2_pictures(case, found):
    """Each picture of scale2_pictures() is the expected one, drawn from its
    large form: close to it, and clearly closer to it than to the scale-1
    picture enlarged."""
    for what, (expected, closest, differences) in found.items():
        with case.subTest(what):
            case.assertEqual(closest, expected, f"differences from the pictures: {differences}")
            case.assertLess(differences[expected], 12, differences)
            case.assertLess(differences[expected] * 2, differences[f"{expected} enlarged"], differences)


def group_enabled(group):
    """True or False when every shown control of the group is enabled or
    disabled alike, "mixed" otherwise. A list's cells are left out: GTK
    reports them sensitive inside a disabled list."""
    controls = [n for n in group.walk() if "focusable" in n.states and n.showing and n.role != "table cell"]
    states = {n.enabled for n in controls}
    return states.pop() if len(states) == 1 else "mixed"


def view(tree):
    """What the window shows of the dongle, in the terms of the expectations above."""
    def state_text(caption):
        return tree.find("panel", caption).children[0].labels()

    return {
        "mode": [n.name for n in tree.find_all("radio button") if n.checked],
        "dongle state": " ".join(state_text("Dongle State")),
        "LE audio state": " ".join(state_text("LE Audio State")),
        "codec": " ".join(state_text("Codec in Use")),
        "switches": {label: tree.find("check box", label).checked for label in SWITCHES},
        "shown": {label: tree.find("check box", label).showing for label in (APTX_LOSSLESS, GATT)},
        "broadcast name": tree.find("text", where=lambda n: n.ancestor("panel", "LE Broadcast") is not None).text,
        "devices": [n.name for n in tree.find("panel", "Most Recently Used Devices").find_all("table cell")],
        "enabled": {name: group_enabled(group(tree)) for name, group in GROUPS.items()},
    }


class WindowCase(E2ECase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.bus = atspi.bus_for(display())

    def save_tree(self, tree, name):
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        with open(os.path.join(e2e_env.ARTIFACTS, name), "w") as f:
            f.write(tree.outline() + "\n")

    def wait_for_view(self, check, what):
        """Reads the window until `check(view)` holds; fails with the last view."""
        try:
            ok, tree = self.bus.wait_for(self.app.pid, lambda t: check(view(t)), timeout=WAIT)
        except atspi.AccessibilityError as exc:
            code = self.app.proc.poll()
            if code is None:  # where it is stuck, kept with its output
                self.app.stacks = thread_stacks(self.app.pid)
                raise
            raise AssertionError(f"{exc}; corvane ended with code {code}") from exc
        if not ok:
            self.save_tree(tree, f"{self._stem()}.atspi.txt")
            self.fail(f"the window did not show {what} within {WAIT} s; it shows {view(tree)}")
        return tree

    def bring_up(self, dongle):
        """Starts the window without a dongle and checks its settings are
        disabled; then plugs in a simulator playing `dongle` and waits until
        the window shows it. Returns the tree read then."""
        self.start_simulator()
        for command in dongle["commands"]:
            self.sim.command(command)
        self.sim.sync()
        self.start_app(env=self.bus.app_env())
        tree = self.wait_for_view(lambda v: v["enabled"] == DISCONNECTED_GROUPS, "its disconnected state")
        self.assertEqual(view(tree)["devices"], [])
        self.plug()
        self.expect_bring_up()
        # The window's updates are posted to its own thread: read until they are all shown.
        return self.wait_for_view(lambda v: v == dongle["view"], "the dongle's state")


class ConnectedWindowTest(WindowCase):
    def check_window_shows(self, dongle, picture):
        tree = self.bring_up(dongle)
        shot = self.screenshot(picture)
        self.save_tree(tree, picture.replace(".png", ".atspi.txt"))
        self.assertEqual(view(tree), dongle["view"])
        # On the screen, each shown switch's button shows the picture of its state.
        images = switch_images()
        shown = {label: on for label, on in dongle["view"]["switches"].items() if tree.find("check box", label).showing}
        seen = {label: shown_image(shot, switch_button(tree, label), images) for label in shown}
        self.assertEqual({label: word for label, (word, _) in seen.items()},
                         {label: "on" if on else "off" for label, on in shown.items()},
                         f"differences from the pictures: {seen}")
        # The rows are the dongle's devices in the order of its FN lines.
        fn_names = [t.split(",", 2)[2] for t in self.sim.log.texts()
                    if t.startswith("sim: -> FN=") and t.count(",") == 2]
        self.assertEqual(view(tree)["devices"], fn_names)
        # Each switch's button tells its state in its tooltip, the only text a screen reader has for it.
        for label in SWITCHES:
            word = "On" if dongle["view"]["switches"][label] else "Off"
            self.assertTrue(switch_button(tree, label).description.endswith(" " + word), label)

    def test_high_quality_dongle(self):
        self.check_window_shows(HIGH_QUALITY_DONGLE, "window-connected.png")

    def test_broadcast_dongle(self):
        self.check_window_shows(BROADCAST_DONGLE, "window-connected-broadcast.png")


class SwitchClickTest(WindowCase):
    def test_clicks_on_the_led_switch_send_the_feature_byte_with_the_led_bit_flipped(self):
        tree = self.bring_up(HIGH_QUALITY_DONGLE)  # FT=05: LED, GATT client

        def by_assistive_tool(t):
            self.bus.do_action(self.app.pid, t.find("check box", LED).path, "click")

        def by_pointer(t):
            xscreen.click(self.app.display_name, *switch_button(t, LED).center)

        cases = [("AT-SPI click on the check box", by_assistive_tool, "FT=04", False),
                 ("pointer click on the switch button", by_pointer, "FT=05", True)]
        for how, click, command, led_on in cases:
            with self.subTest(how):
                out_mark, sim_mark = self.app.out.mark(), self.sim.log.mark()
                click(tree)
                self.sim.log.wait_for(f"sim: <- BC:{command}", sim_mark, WAIT)
                sent = self.app.out.wait_for(send(command), out_mark, WAIT)
                self.app.out.wait_for(handled("OK"), sent, WAIT)
                received = [t for t in self.sim.log.texts(sim_mark) if t.startswith("sim: <- ")]
                self.assertEqual(received, [f"sim: <- BC:{command}"])
                expected = dict(HIGH_QUALITY_DONGLE["view"]["switches"], **{LED: led_on})
                tree = self.wait_for_view(lambda v: v["switches"] == expected, f"LED {'on' if led_on else 'off'}")
                word = "On" if led_on else "Off"
                self.assertEqual(switch_button(tree, LED).description, f"Toggle switch for LED {word}")
        sends = [self.app.out.text(i) for i in self.app.out.find_all(SEND_LINE)]
        self.assertEqual(sends, [send(h) for h in BRING_UP] + [send("FT=04"), send("FT=05")])


class BurstWindowTest(WindowCase):
    def test_after_a_burst_of_codec_indications_the_window_shows_the_last(self):
        self.bring_up(HIGH_QUALITY_DONGLE)
        # 3,000 codec lines at once, the last of another codec than the rest.
        lines = [f"AC=06,C4,{rate:04X}" for rate in range(2999)] + ["AC=0A,C8,0384"]
        mark = self.app.out.mark()
        self.sim.proc.stdin.write("".join(f"send {line}\n" for line in lines).encode())
        self.sim.proc.stdin.flush()
        expected = dict(HIGH_QUALITY_DONGLE["view"], codec="aptX™ Lossless @ 900Kbps RSSI -56dBm")
        self.wait_for_view(lambda v: v == expected, "the last codec of the burst")
        at = mark - 1
        for _ in lines:
            at = self.app.out.wait_for(handled("AC"), at + 1, WAIT)
        handled_lines = self.app.out.find_all(lambda t: t.startswith(handled("")), mark)
        self.assertEqual(len(handled_lines), len(lines), "every line handled, once")


if __name__ == "__main__":
    e2e_env.main()
