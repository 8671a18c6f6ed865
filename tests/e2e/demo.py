#!/usr/bin/python3
"""`make demo`: the shipped build/corvane, unmodified, on a simulated Brisco
dongle with a few named devices and aptX Adaptive streaming.

The dongle simulator sits behind the end-to-end tests' fake USB port (a USB
serial port that libserialport finds, built in a private mount namespace),
so this needs root. With a display ($DISPLAY) the window opens there and the
demo lasts until the window is closed; lines typed meanwhile go to the
simulator (try "help", "send ST=04", "set codec 7" then "indicate AC",
"unplug", "replug"). Without a display the program runs under an Xvfb of its
own until the window shows the connected dongle, a screenshot of the window is
written (docs/demo.png), and the demo ends.
"""
import argparse
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

DEVICES = [("AC800A1B2C3D", "WH-1000XM5"), ("5C1A2B3C4D5E", "Galaxy Buds2 Pro"),
           ("0C1D2E3F4A5B", "Bose QC Earbuds II")]
CODEC_TEXT = "aptX™ Adaptive @ 420Kbps RSSI -60dBm"  # codec 6, RSSI byte 0xC4, 420 kbit/s
DONGLE = [
    "set mode 0",             # high quality (one-to-one)
    "set source 6",           # audio streaming
    "set leaudio 0",
    "set prefer 0",
    "set bmode 6",            # public, high-quality music, not encrypted
    "set feature 3",          # LED and aptX Lossless on, GATT client off
    "set codec 6 0xC4 420",
    "set name Living Room",
    "device clear",
    *[f"device add {address} {name}" for address, name in DEVICES],
]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="the build directory (default: build)")
    parser.add_argument("--screenshot", default=os.path.join(REPO, "docs", "demo.png"),
                        help="where the screenshot goes without a display (default: docs/demo.png)")
    parser.add_argument("--headless", action="store_true",
                        help="use an Xvfb and write the screenshot even with $DISPLAY")
    return parser.parse_args()


def fail(text):
    print(f"make demo: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def follow(log, start=0, skip=lambda text: False):
    """Prints the lines of a LineLog from `start` as they come, until its
    stream closes; lines for which `skip` holds are left out."""
    def run():
        index = start
        while True:
            try:
                index = log.wait_for(lambda _: True, index, timeout=3600)
            except AssertionError:
                if log.wait_closed(0):
                    return
                continue
            if not skip(log.text(index)):
                print(log.text(index), flush=True)
            index += 1
    threading.Thread(target=run, daemon=True).start()


def forward_stdin(sim, port):
    """Hands each line typed to the simulator; "unplug" and "replug" also take
    the fake USB port away and back, as pulling the dongle out does."""
    def run():
        for line in sys.stdin:
            command = line.strip()
            try:
                if command == "unplug":
                    port.unplug(hang_up=sim.unplug)
                elif command == "replug":
                    if not port.plugged:
                        port.plug(sim.replug())
                elif command == "quit":
                    print("(close the window to end the demo)", flush=True)
                elif command:
                    sim.command(command)
            except (OSError, AssertionError, RuntimeError) as exc:
                print(f"demo: {command!r} failed: {exc}", flush=True)
    threading.Thread(target=run, daemon=True).start()


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("CORVANE_E2E_BUILD_DIR", build)
    os.environ.setdefault("CORVANE_E2E_ARTIFACTS", os.path.join(build, "test-artifacts", "demo"))
    sys.path.insert(0, HERE)
    import e2e_env
    import fakeusb

    missing = [p for p in (e2e_env.APP, e2e_env.SIMULATOR, e2e_env.SHIM) if not os.path.exists(p)]
    if missing:
        fail(f"not built yet: {', '.join(missing)} (run `make build`, or `make demo`, which builds first)")
    headless = args.headless or not os.environ.get("DISPLAY")
    try:
        fakeusb.enter_private_namespace()
    except fakeusb.EnvironmentUnavailable as exc:
        fail(f"cannot run: {exc}.\nThe demo gives Corvane a simulated dongle on a fake USB serial port, made with "
             f"mounts in a private mount namespace, and only root may do that. Run it as root, e.g. "
             f"`sudo --preserve-env=DISPLAY,XAUTHORITY make demo` (with a display) or `sudo make demo` (screenshot).")

    import harness
    from app_process import AppProcess
    from simulator import Simulator
    from xdisplay import XServer, _usable

    port = fakeusb.FakeUsbPort(name=harness.PORT_NAME, serial=harness.SERIAL, product=harness.PRODUCT,
                               manufacturer=harness.MANUFACTURER)
    sim = Simulator()
    app = xserver = bus = None
    try:
        for command in DONGLE:
            sim.command(command)
        sim.sync()
        port.plug(sim.slave)
        if headless:
            os.environ.pop("DISPLAY", None)
            xserver = XServer()
            import atspi
            bus = atspi.AccessibilityBus(xserver.name)
            app = AppProcess(xserver.name, env=bus.app_env())
            return screenshot(app, bus, harness, os.path.abspath(args.screenshot))
        if not _usable(os.environ["DISPLAY"]):
            fail(f"cannot open the display {os.environ['DISPLAY']} (as root it needs the user's XAUTHORITY, e.g. "
                 f"`sudo --preserve-env=DISPLAY,XAUTHORITY make demo`); without DISPLAY the demo writes a screenshot")
        app = AppProcess(os.environ["DISPLAY"])
        return interactive(app, sim, port)
    finally:
        if app:
            app.stop()
            app.save("demo")
        sim.stop()
        sim.save("demo")
        port.remove()
        if bus:
            bus.stop()
        if xserver:
            xserver.stop()


def interactive(app, sim, port):
    from simulator import SLAVE_LINE
    follow(sim.log)
    # The simulator's answers to typed commands; not the pty paths and the harness's own sync marks.
    follow(sim.out, sim.out.mark(), lambda text: SLAVE_LINE.match(text) or text.startswith("e2e-sync-"))
    forward_stdin(sim, port)
    print(f"Corvane runs on a simulated dongle ({', '.join(name for _, name in DEVICES)}).\n"
          "Type simulator commands here (\"help\" lists them; e.g. \"send ST=04\", \"unplug\", \"replug\");\n"
          "close the window to end.", flush=True)
    try:
        code = app.proc.wait()
    except KeyboardInterrupt:
        return 130
    print(f"Corvane ended with code {code}; its output is in {os.environ['CORVANE_E2E_ARTIFACTS']}", flush=True)
    return 0


def screenshot(app, bus, harness, path):
    import xscreen
    from xdisplay import WindowCloser

    app.out.wait_for(harness.handled("AC"), app.out.wait_for(harness.send("AC"), 0, 60), 60)
    names = [name for _, name in DEVICES]

    def connected(tree):
        cells = [n.name for n in tree.find("panel", "Most Recently Used Devices").find_all("table cell")]
        codec = tree.find("panel", "Codec in Use").children[0].labels()
        return codec == [CODEC_TEXT] and cells == names and tree.find("check box", "LED").checked

    shown, tree = bus.wait_for(app.pid, connected, timeout=60)
    if not shown:
        fail(f"the window did not show the connected dongle in 60 s:\n{tree.outline()}")
    closer = WindowCloser(app.display_name)
    try:
        win = closer.wait_for_window(app.pid, "Corvane", 20)
    finally:
        closer.close()
    xscreen.move_pointer(app.display_name, 1279, 1023)  # no hover highlight in the picture
    xscreen.grab_settled(app.display_name, win.id).save(path)
    code, _ = app.close_window()
    print(f"wrote {os.path.relpath(path)}; Corvane ended with code {code}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
