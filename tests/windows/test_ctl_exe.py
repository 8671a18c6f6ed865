#!/usr/bin/python3
"""The shipped corvanectl.exe under Wine on the project's dongle simulator behind COM42
(laid out as windows.exe_dongle does it: a USB device with the dongle's ids in the registry, the
simulator's pseudo-terminal as the port). No Corvane runs, so corvanectl.exe opens the port itself.

  status and status --json     what the dongle reported, a device name with non-ASCII letters in UTF-8
  set led on                   the one command after the bring-up, exit code 0
  the exit codes               2 a bad value (nothing sent), 1 ER and no dongle, 3 no answer
  set broadcast-name           a non-ASCII name from the wide command line reaches the dongle in UTF-8
  set broadcast-key            the key from standard input reaches the dongle and no output
  watch --json                 an indication as a line; Ctrl+C ends it cleanly
  on a console (console_run)   status shows the device name as its characters; the key typed at
                               the prompt is not echoed, and reaches the dongle in UTF-8
  through a running corvane.exe  it holds the port; status and a set go over the user's pipe to
                               it (the dongle brought up once, by Corvane), and an ER comes back
"""
import argparse
import json
import pathlib
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import test_exe_dongle  # noqa: E402
import wine_run  # noqa: E402

PORT = test_exe_dongle.PORT
BRING_UP = ["BC:VR", "BC:AM", "BC:ST", "BC:LA", "BC:LF", "BC:BM", "BC:BN", "BC:FN", "BC:FT", "BC:AC"]
DEVICE = "Kopfh\u00f6rer S\u00fcd"


class Simulator:
    """The Linux build's simulator, told what to do on its standard input; its answers to
    "commands" read from its standard output."""

    def __init__(self, program, link, log):
        self.log = log.open("wb")
        self.proc = subprocess.Popen([program, "--link", str(link), "--stay"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.decode("ascii", "replace").rstrip("\n"))

    def tell(self, command):
        self.proc.stdin.write(command.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def commands(self):
        """Every command received so far, as the simulator escapes them (\\xNN beyond ASCII)."""
        self.tell("commands")
        received = []
        deadline = time.monotonic() + 20
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line.startswith("commands: "):
                assert int(line.split()[1]) == len(received), f"{line} after {received}"
                return received
            if line.startswith("command "):
                received.append(line.split(": ", 1)[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


class Ctl:
    def __init__(self, exe, env, artifacts):
        self.exe, self.env, self.artifacts, self.runs = exe, env, artifacts, 0

    def __call__(self, *args, stdin=b""):
        """corvanectl.exe with `args`: (exit code, standard output, standard error) as bytes, their
        line ends made LF (a redirected stream of a Windows program ends its lines in CR LF)."""
        self.runs += 1
        done = subprocess.run(["wine", self.exe, "--timeout", "5", *args], env=self.env, input=stdin,
                              capture_output=True, timeout=120)
        with (self.artifacts / "corvanectl-wine.log").open("ab") as log:
            log.write(f"$ corvanectl {' '.join(args)}  -> {done.returncode}\n".encode())
            log.write(done.stdout + done.stderr)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n"), done.stderr.replace(b"\r\n", b"\n")


def after_bring_up(received, before):
    """The commands of one run (those after `before` of them), its bring-up checked and left off."""
    run = received[before:]
    assert run[:len(BRING_UP)] == BRING_UP, f"no whole bring-up first: {run}"
    return run[len(BRING_UP):]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--ctl", required=True, help="corvanectl.exe")
    parser.add_argument("--simulator", required=True, help="the Linux build's corvane-dongle-sim")
    parser.add_argument("--console-run", required=True, help="console_run.exe")
    parser.add_argument("--runtime-dir", required=True, help="where corvane.exe runs from")
    parser.add_argument("--probe", required=True, help="window_probe.exe, to close corvane.exe's window")
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    artifacts = pathlib.Path(args.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)
    (artifacts / "corvanectl-wine.log").unlink(missing_ok=True)
    if not pathlib.Path(args.simulator).exists():
        print(f"no simulator at {args.simulator}: build the Linux target corvane-dongle-sim "
              "(make test-windows does)", file=sys.stderr)
        return 1

    wine_run.ensure_prefix(args.prefix)
    env = dict(wine_run.wine_env(args.prefix), **wine_run.locale_env(args.prefix, "en_US.UTF-8"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="corvanectl-wine-"))
    link = pathlib.Path(args.prefix).resolve() / "dosdevices" / PORT.lower()
    sim_link = work / "dongle"
    sim = Simulator(args.simulator, sim_link, artifacts / "corvanectl-wine-sim.log")
    ctl = Ctl(args.ctl, env, artifacts)
    try:
        deadline = time.monotonic() + 20
        while not sim_link.is_symlink() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert sim_link.is_symlink(), "the simulator made no device"
        test_exe_dongle.point(link, sim_link)
        test_exe_dongle.set_device(True, env)
        sim.tell(f"device add 00AABBCCDDEE {DEVICE}")
        sim.tell("set feature 0")

        # What the dongle reported, in text and in JSON; the port let go after each.
        code, out, err = ctl("status")
        assert code == 0, f"status: exit {code}: {err!r}"
        text = out.decode("utf-8")
        assert PORT in text and DEVICE in text and "2.1.5b" in text, text
        code, out, err = ctl("status", "--json")
        assert code == 0, f"status --json: exit {code}: {err!r}"
        status = json.loads(out)
        assert status["ok"] is True and status["present"] is True and status["port"] == PORT, status
        assert status["version"] == "2.1.5b" and status["settings"]["led"] == "off", status
        assert DEVICE in [d["name"] for d in status["devices"]], status["devices"]
        print(f"status over {PORT}: text and JSON, the device name {DEVICE!r} in UTF-8")

        # One command after the bring-up, and the dongle's OK.
        before = len(sim.commands())
        code, out, err = ctl("set", "led", "on")
        assert (code, out.strip()) == (0, b"led on"), (code, out, err)
        assert after_bring_up(sim.commands(), before) == ["BC:FT=01"]
        print("set led on: BC:FT=01 after the bring-up, exit 0")

        # A bad value: exit 2, and the port is not even opened.
        before = len(sim.commands())
        code, out, err = ctl("set", "led", "dim")
        assert code == 2 and err.startswith(b"corvanectl: ") and not out, (code, out, err)
        assert len(sim.commands()) == before, "a bad value reached the dongle"
        # Refused: exit 1, as told.
        sim.tell("refuse FT= 01 1")  # the command, not the bring-up's query
        code, out, err = ctl("set", "led", "off")
        assert code == 1 and b"refused" in err, (code, out, err)
        # No answer: exit 3.
        sim.tell("silence FT= 1")
        code, out, err = ctl("set", "led", "off")
        assert code == 3 and b"did not answer" in err, (code, out, err)
        print("exit codes: 2 for a bad value (nothing sent), 1 for ER, 3 for no answer")

        # A name beyond ASCII from the command line reaches the dongle in UTF-8.
        before = len(sim.commands())
        code, out, err = ctl("set", "broadcast-name", "Wohnzimmer S\u00fcd")
        assert code == 0, (code, out, err)
        assert after_bring_up(sim.commands(), before) == ["BC:BN=Wohnzimmer S\\xC3\\xBCd"]
        print("set broadcast-name: the wide command line's name sent in UTF-8")

        # The key from standard input: to the dongle, and in no output (the link's trace included).
        canary = "Kx7-q\u00e4Z9"
        before = len(sim.commands())
        code, out, err = ctl("--trace", "set", "broadcast-key", stdin=canary.encode("utf-8") + b"\n")
        assert code == 0 and out == b"broadcast-key set\n", (code, out, err)
        assert b"BC:BE" in err, f"no trace of the command at all: {err!r}"
        for shown in (out, err):
            assert canary.encode("utf-8") not in shown and b"Kx7-q" not in shown, "the key was shown"
        assert after_bring_up(sim.commands(), before) == ["BC:BE=Kx7-q\\xC3\\xA4Z9"]
        print("set broadcast-key: read from standard input, sent, shown nowhere")

        # watch --json: a line for an indication, then Ctrl+C (Wine hands SIGINT to the program's
        # console control handler) ends it with exit code 0, and the port is let go.
        watch = subprocess.Popen(["wine", args.ctl, "--timeout", "5", "watch", "--json"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            lines = queue.Queue()
            threading.Thread(target=lambda: [lines.put(line) for line in watch.stdout], daemon=True).start()
            first = json.loads(lines.get(timeout=60))
            assert first["present"] is True and first["settings"]["gatt_client"] == "off", first
            sim.tell("send FT=05")
            changed = json.loads(lines.get(timeout=30))
            assert changed["settings"]["gatt_client"] == "on" and changed["settings"]["led"] == "on", changed
            watch.send_signal(signal.SIGINT)
            assert watch.wait(timeout=30) == 0, f"watch ended with {watch.returncode}: {watch.stderr.read()!r}"
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()
        code, out, err = ctl("status", "--json")
        assert code == 0, f"the port was not let go after the watch: {err!r}"
        print("watch --json: the indication seen, Ctrl+C ends it with exit 0 and the port let go")

        # On a console: UTF-8 shown as its characters, and the key typed without echo.
        ctl_exe = wine_run.windows_path(args.ctl)  # for a Windows program to start
        shown = subprocess.run(["wine", args.console_run, "--", ctl_exe, "--timeout", "5", "status"], env=env,
                               capture_output=True, timeout=120)
        screen = shown.stdout.decode("utf-8")
        assert shown.returncode == 0 and DEVICE in screen and PORT in screen, (shown.returncode, screen)
        typed = "T4p-ß!"
        before = len(sim.commands())
        shown = subprocess.run(["wine", args.console_run, "--type", typed, "--", ctl_exe, "--timeout", "5", "set",
                                "broadcast-key"], env=env, capture_output=True, timeout=120)
        screen = shown.stdout.decode("utf-8")
        assert shown.returncode == 0, (shown.returncode, screen)
        assert "Broadcast key (1 to 16 bytes, not shown):" in screen and "broadcast-key set" in screen, screen
        assert "T4p" not in screen, f"the key typed was echoed: {screen!r}"
        assert after_bring_up(sim.commands(), before) == ["BC:BE=T4p-\\xC3\\x9F!"]
        print(f"on a console: {DEVICE!r} shown as it is; the key typed at the prompt sent, not echoed")

        # Through a running corvane.exe, which holds the port: corvanectl.exe asks it over the
        # user's pipe, and Corvane's window carries the command.
        app = subprocess.Popen(["wine", str(pathlib.Path(args.runtime_dir) / "corvane.exe")], env=env,
                               cwd=tempfile.gettempdir(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            app_out = test_exe_dongle.LineLog(app.stdout, "corvane.exe")
            app_out.wait_for("WrenStateMachine: handleMessage AC", timeout=90)
            bring_ups = sim.commands().count("BC:VR")
            code, out, err = ctl("status", "--json")
            assert code == 0, f"status through corvane.exe: exit {code}: {err!r}"
            status = json.loads(out)
            assert status["port"] == PORT and status["settings"]["led"] == "on", status
            # The feature byte without the LED: the other two switches as the dongle told them.
            others = (2 if status["settings"]["aptx_lossless"] == "on" else 0) | \
                     (4 if status["settings"]["gatt_client"] == "on" else 0)
            before = len(sim.commands())
            code, out, err = ctl("set", "led", "off")
            assert (code, out.strip()) == (0, b"led off"), (code, out, err)
            assert sim.commands()[before:] == [f"BC:FT={others:02X}"], sim.commands()[before:]
            sim.tell(f"refuse FT= {others | 1:02X} 1")
            code, out, err = ctl("set", "led", "on")
            assert code == 1 and b"refused" in err, (code, out, err)
            assert sim.commands().count("BC:VR") == bring_ups, "corvanectl.exe brought the dongle up itself"
            print("through corvane.exe: status and set led off over the pipe, an ER reported with exit 1")
        finally:
            subprocess.run(["wine", args.probe, "close", "Corvane"], env=env, stdout=subprocess.DEVNULL,
                           timeout=60)
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()

        # No dongle listed: exit 1.
        test_exe_dongle.set_device(False, env)
        code, out, err = ctl("status")
        assert code == 1 and err.startswith(b"corvanectl: no Brisco dongle"), (code, out, err)
        code, out, err = ctl("status", "--json")
        assert code == 1 and json.loads(out)["present"] is False, (code, out, err)
        print(f"no dongle: exit 1 ({ctl.runs} runs of corvanectl.exe)")
        return 0
    finally:
        sim.close()
        test_exe_dongle.set_device(False, env)
        link.unlink(missing_ok=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
