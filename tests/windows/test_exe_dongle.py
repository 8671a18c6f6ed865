#!/usr/bin/python3
"""The shipped corvane.exe under Wine with the project's dongle simulator as its dongle.

Wine presents a Unix device as a COM port through the prefix's dosdevices (comN -> device),
and SetupAPI lists what the registry holds under Enum: the simulator's pseudo-terminal is laid
there as COM42 of a USB device with the dongle's ids (USB\\VID_0A12&PID_4007\\QTX748-0001, with
the product text its bus would report). Corvane then finds it by its hardware id like a real
dongle: the bring-up runs to the connected window; an unplug (the simulator hangs up, the device
leaves the registry) shows the waiting window, a replug brings the dongle back; a close request
ends it with exit code 0. The connected window's screenshot is kept in --artifacts.

Before that, the dongle is listed but another program (port_holder) holds COM42: the status
bar says the port is in use; once that program lets go, the port still cannot be opened (it is
no serial port) and the status bar says so; then COM42 leads to the simulator. Wine refuses a
second open only of a file (Windows' serial drivers refuse it of every port that is open), so
COM42 is a file while it is held.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
import wine_run  # noqa: E402
from lines import LineLog  # noqa: E402

PORT = "COM42"
INSTANCE = r"USB\VID_0A12&PID_4007\QTX748-0001"
PRODUCT = "Brisco QTX748"
PORTS_CLASS = "{4d36e978-e325-11ce-bfc1-08002be10318}"
BUS_REPORTED_DESCRIPTION = r"{540b947e-8b40-45bc-a8a2-6a0b894cbda2}\0004"
DEVPROP_TYPE_STRING = 0x12
# The status bar's texts (the English catalogue keys).
IN_USE = "The dongle's port is in use by another program; Corvane connects once that program lets it go"
CANNOT_OPEN = "The dongle's port cannot be opened; plug the dongle in again"


def reg_file(present):
    """A .reg file that adds (or removes) the simulated device."""
    key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum" + "\\" + INSTANCE
    if not present:
        return f"Windows Registry Editor Version 5.00\n\n[-{key}]\n"
    product = ",".join(f"{b:02x}" for b in (PRODUCT + "\0").encode("utf-16-le"))
    # Wine keeps a device property as the default value of Properties\{fmtid}\pid, typed
    # 0xffff0000 | DEVPROPTYPE.
    return (f"Windows Registry Editor Version 5.00\n\n"
            f"[{key}]\n\"ClassGUID\"=\"{PORTS_CLASS}\"\n\"FriendlyName\"=\"USB Serial Device ({PORT})\"\n\n"
            f"[{key}\\Device Parameters]\n\"PortName\"=\"{PORT}\"\n\n"
            f"[{key}\\Properties\\{BUS_REPORTED_DESCRIPTION}]\n@=hex(ffff{DEVPROP_TYPE_STRING:04x}):{product}\n")


def set_device(present, env):
    with tempfile.NamedTemporaryFile("w", suffix=".reg", encoding="utf-16", delete=False) as f:
        f.write(reg_file(present))
    try:
        subprocess.run(["wine", "regedit", "/S", wine_run.windows_path(f.name)], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        pathlib.Path(f.name).unlink()


def point(link, target):
    """Lets the COM port's link lead to `target`, replacing what it led to in one step."""
    new = link.with_name(link.name + ".new")
    new.unlink(missing_ok=True)
    new.symlink_to(target)
    os.replace(new, link)


class PortHolder:
    """Another program that holds the COM port open until it is told to let go."""

    def __init__(self, holder, port, env, log):
        self.log = log
        with log.open("wb") as out:
            self.proc = subprocess.Popen(["wine", holder, port], env=env, stdin=subprocess.PIPE, stdout=out,
                                         stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while f"held {port}" not in log.read_text(errors="replace"):
            assert self.proc.poll() is None and time.monotonic() < deadline, \
                f"port_holder did not hold {port}: {log.read_text(errors='replace')}"
            time.sleep(0.05)

    def let_go(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0, f"port_holder ended with {self.proc.returncode}"

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def status(probe, text, env, seconds=60):
    with tempfile.TemporaryFile() as out:
        subprocess.run(["wine", probe, "status", "Corvane", text, str(seconds)], env=env, stdout=out)
        out.seek(0)
        seen = out.read().decode("utf-8", "replace").strip()
    assert seen == text, f"status bar reads {seen!r}, not {text!r}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runtime-dir", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--holder", required=True, help="port_holder.exe")
    parser.add_argument("--simulator", required=True, help="the Linux build's corvane-dongle-sim")
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    artifacts = pathlib.Path(args.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)
    if not pathlib.Path(args.simulator).exists():
        print(f"no simulator at {args.simulator}: build the Linux target corvane-dongle-sim "
              "(make test-windows does)", file=sys.stderr)
        return 1

    wine_run.ensure_prefix(args.prefix)
    env = dict(wine_run.wine_env(args.prefix), **wine_run.locale_env(args.prefix, "en_US.UTF-8"))
    # COM42 leads to the simulator's terminal through the simulator's own link, which follows
    # it across unplugging and replugging; until then, to a file that another program holds.
    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-wine-dongle-"))
    link = pathlib.Path(args.prefix).resolve() / "dosdevices" / PORT.lower()
    sim_link = work / "dongle"
    held_file = work / "held-port"
    held_file.touch()
    point(link, held_file)
    sim = subprocess.Popen([args.simulator, "--link", str(sim_link), "--stay", "--quiet"], stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, text=True)
    app = out = holder = None
    try:
        deadline = time.monotonic() + 20
        while not sim_link.is_symlink() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert sim_link.is_symlink(), "the simulator made no device"
        set_device(True, env)

        # Listed, but held by another program.
        holder = PortHolder(args.holder, PORT, env, artifacts / "port-holder.log")
        app = subprocess.Popen(["wine", str(pathlib.Path(args.runtime_dir) / "corvane.exe")], env=env,
                               cwd=tempfile.gettempdir(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = LineLog(app.stdout, "corvane.exe")
        out.wait_for(f"['USB VID:PID=0A12:4007 SER=QTX748-0001 PRODUCT={PRODUCT}']", timeout=60)
        out.wait_for(f"monitor_port: try open {PORT}")
        refused = out.wait_for(re.compile(r"^could not open port COM42: port in use by another program "
                                          r"\(Windows error (5|32)\)$"))
        status(args.probe, IN_USE, env)
        again = out.wait_for(f"monitor_port: try open {PORT}", start=refused + 1)
        out.wait_for(re.compile("^could not open port COM42: port in use"), start=again)
        print(f"{PORT} held by another program: the status bar says it is in use; tried again each pass")

        # Let go, yet no serial port: it cannot be opened for another reason.
        holder.let_go()
        status(args.probe, CANNOT_OPEN, env)
        print(f"{PORT} let go but no serial port: the status bar says it cannot be opened")

        # The dongle's own port.
        mark = out.mark()
        point(link, sim_link)
        start = time.monotonic()
        out.wait_for(f"monitor_port: try open {PORT}", start=mark)
        chain = [out.wait_for(f"WrenInterface: send BC:{header}", start=mark) for header in
                 ("VR", "AM", "ST", "LA", "LF", "BM", "BN", "FN", "FT", "AC")]
        assert chain == sorted(chain), "the bring-up queries went out of order"
        out.wait_for("WrenStateMachine: handleMessage AC", start=chain[-1], timeout=30)
        status(args.probe, f"Use Brisco dongle on  {PORT}", env)
        print(f"bring-up over {PORT} done {time.monotonic() - start:.1f} s after the port was free")
        time.sleep(1.0)
        subprocess.run(["import", "-window", "root", str(artifacts / "corvane-wine-dongle.png")], check=False,
                       stderr=subprocess.DEVNULL)

        # Unplugged: the port fails, and the device leaves the list.
        mark = out.mark()
        sim.stdin.write("unplug\n")
        sim.stdin.flush()
        set_device(False, env)
        out.wait_for("WrenInterface: close port", start=mark)
        out.wait_for("[]", start=mark)
        status(args.probe, "Please insert your Brisco dongle", env)

        # Plugged in again: a new bring-up.
        mark = out.mark()
        sim.stdin.write("replug\n")
        sim.stdin.flush()
        set_device(True, env)
        out.wait_for(f"monitor_port: try open {PORT}", start=mark, timeout=30)
        out.wait_for("WrenStateMachine: handleMessage AC", start=mark, timeout=30)
        status(args.probe, f"Use Brisco dongle on  {PORT}", env)
        print("unplug and replug followed")

        subprocess.run(["wine", args.probe, "close", "Corvane"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        assert app.wait(timeout=30) == 0, f"exit code {app.returncode}"
        print("closed with exit code 0")
        return 0
    finally:
        if holder is not None:
            holder.kill()
        if app is not None:
            if app.poll() is None:
                app.kill()
                app.wait()
            (artifacts / "corvane-wine-dongle.log").write_bytes(out.raw_bytes())
        sim.stdin.close()
        sim.terminate()
        sim.wait()
        set_device(False, env)
        link.unlink(missing_ok=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
