"""End-to-end: the shipped corvanectl against the simulator on the fake USB
port. Without a running Corvane: status, a setting the dongle confirms and one
it refuses, no dongle, the broadcast key kept secret, and a Corvane started
while corvanectl holds the port. Through a running Corvane: a setting shown in
the window (read over the accessibility bus) and reverted there on ER, watch
seeing an indication, log following Corvane's lines, the key kept secret.
`watch --waybar` started before Corvane, handing the dongle over to it,
following it as it comes and goes, and ended by its reader going."""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import termios
import time

import e2e_env
import output_guard
from app_process import AppProcess, private_runtime_dir
from ctl_process import CTL, ctl_env, run_ctl, start_ctl
from harness import PORT_NAME, TRY_OPEN, WAIT, E2ECase, display, send
from lines import LineLog
from test_secrets import received_commands
from test_window import HIGH_QUALITY_DONGLE, LED, WindowCase, view


class CtlAloneTest(E2ECase):
    def test_status_in_text_and_json(self):
        self.plug()
        code, out, err = run_ctl("status")
        self.assertEqual((code, err), (0, ""))
        for line in (f"dongle:            present on {PORT_NAME}", "version:           2.1.5b",
                     "dongle-state:      connected", "codec:             aptX Adaptive @ 420 kbps -60 dBm",
                     "audio-mode:        high-quality", "led:               on",
                     "  0   A0B1C2D3E4F5  Kestrel Headphones"):
            self.assertIn(line + "\n", out)
        code, out, err = run_ctl("status", "--json")
        self.assertEqual((code, err), (0, ""))
        status = json.loads(out)
        self.assertEqual(status["port"], PORT_NAME)
        self.assertEqual(status["settings"]["broadcast_name"], "Brisco Broadcast")
        self.assertEqual([d["name"] for d in status["devices"]], ["Kestrel Headphones", "Living Room"])
        self.assertIsNone(status["latest_firmware"])
        # Each run brought the dongle up with its ten queries and sent nothing else.
        self.assertEqual([c for c in received_commands(self.sim) if "=" in c], [])

    def test_a_setting_the_dongle_confirms_and_one_it_refuses(self):
        self.plug()
        code, out, err = run_ctl("set", "led", "off")
        self.assertEqual((code, out, err), (0, "led off\n", ""))
        self.assertEqual([c for c in received_commands(self.sim) if "=" in c], ["BC:FT=04"])
        code, out, _ = run_ctl("--json", "status")
        self.assertEqual(json.loads(out)["settings"]["led"], "off")

        self.sim.command("refuse FT= 01 1")
        code, out, err = run_ctl("set", "led", "on")
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "corvanectl: the dongle refused the command (ER); it keeps its previous value\n")

    def test_no_dongle(self):
        started = time.monotonic()
        code, out, err = run_ctl("set", "audio-mode", "gaming")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "corvanectl: no Brisco dongle is plugged in; plug it in and retry\n")
        self.assertLess(time.monotonic() - started, WAIT)

    def test_a_bad_value_opens_nothing(self):
        self.plug()
        code, out, err = run_ctl("set", "broadcast-name", "x" * 31)
        self.assertEqual(code, 2)
        self.assertIn("the dongle takes at most 30 bytes", err)
        self.assertEqual(received_commands(self.sim), [])

    def test_the_key_reaches_the_dongle_and_nowhere_else(self):
        self.plug()
        canary = output_guard.make_canary()
        print(f"\n    canary key: sha256 {output_guard.digest(canary)}", flush=True)
        # The dongle answers the key late, so that the running process can be looked at meanwhile.
        self.sim.command("delay BE= 1500 1")
        proc = start_ctl("--trace", "--timeout", "10", "set", "broadcast-key")
        proc.stdin.write(canary.encode() + b"\n")
        proc.stdin.close()
        proc.stdin = None  # communicate() below has nothing more to give it
        deadline = time.monotonic() + WAIT
        while not [c for c in received_commands(self.sim) if c.startswith("BC:BE=")]:
            self.assertLess(time.monotonic(), deadline, "no key command reached the dongle")
            time.sleep(0.05)
        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
            cmdline = f.read()
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
        self.assertEqual(out, b"broadcast-key set\n")
        keys = [c[len("BC:BE="):] for c in received_commands(self.sim) if c.startswith("BC:BE=")]
        self.assertEqual([output_guard.digest(k) for k in keys], [output_guard.digest(canary)])
        self.assertIn(send("BE=").encode(), err, "the send is traced")
        for where, data in (("standard output", out), ("the trace", err), ("the command line", cmdline),
                            ("the simulator's log", self.sim.log.raw_bytes())):
            self.assertFalse(output_guard.leaks(data, canary), f"the canary appears in {where}")


class CtlHoldsThePortTest(E2ECase):
    def test_corvane_started_meanwhile_waits_then_connects(self):
        self.plug()
        # The dongle answers the setting 10 s late: corvanectl holds the port all that time (long
        # enough for a Corvane that takes seconds to start on a loaded machine).
        self.sim.command("delay FT= 10000 1")
        ctl = start_ctl("--timeout", "20", "set", "led", "off")
        deadline = time.monotonic() + WAIT
        while "BC:FT=04" not in received_commands(self.sim):
            self.assertLess(time.monotonic(), deadline, "corvanectl sent no setting")
            time.sleep(0.05)
        out = self.start_app()
        refused = f"could not open port /dev/{PORT_NAME}: locked by another program"
        out.wait_for(refused)
        out_ctl, err_ctl = ctl.communicate(timeout=WAIT)
        self.assertEqual((ctl.returncode, out_ctl, err_ctl), (0, b"led off\n", b""))
        mark = out.mark()
        first_query = out.wait_for(send("VR"), mark)
        self.expect_bring_up(out.find_all(f"monitor_port: try open {PORT_NAME}", mark, first_query)[-1])
        # Corvane never had the port while corvanectl did: every open it tried before was refused.
        self.assertEqual(out.find_all(send("VR"), 0, mark), [])


class CtlThroughCorvaneTest(WindowCase):
    """corvanectl while Corvane runs: it asks Corvane, which holds the port."""

    def ctl(self, *args, stdin=b""):
        return run_ctl(*args, stdin=stdin, runtime_dir=self.app.runtime_dir)

    def wait_for_led(self, on, what):
        return self.wait_for_view(lambda v: v["switches"][LED] is on, what)

    def test_a_set_shows_in_the_window_and_an_er_reverts_it_there(self):
        self.bring_up(HIGH_QUALITY_DONGLE)
        bring_ups = received_commands(self.sim).count("BC:VR")
        code, out, err = self.ctl("set", "led", "off")
        self.assertEqual((code, out, err), (0, "led off\n", ""))
        self.assertIn("BC:FT=04", received_commands(self.sim))
        self.wait_for_led(False, "the LED switch off")
        code, out, err = self.ctl("status", "--json")
        self.assertEqual((code, err), (0, ""))
        status = json.loads(out)
        self.assertEqual((status["port"], status["settings"]["led"]), (PORT_NAME, "off"))
        self.assertEqual([d["name"] for d in status["devices"]], HIGH_QUALITY_DONGLE["view"]["devices"])

        self.sim.command("refuse FT= 01 1")
        code, out, err = self.ctl("set", "led", "on")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "corvanectl: the dongle refused the command (ER); it keeps its previous value\n")
        self.assertIn("BC:FT=05", received_commands(self.sim))
        self.wait_for_led(False, "the LED switch back off after the ER")
        # corvanectl never opened the port: the dongle was brought up once, by Corvane.
        self.assertEqual(received_commands(self.sim).count("BC:VR"), bring_ups)
        # The window's rule holds for corvanectl too: the GATT client is a setting of the broadcast mode only.
        code, _, err = self.ctl("set", "gatt-client", "on")
        self.assertEqual(code, 2, err)
        self.assertNotIn("BC:FT=01", received_commands(self.sim))

    def test_watch_sees_an_indication_and_log_follows_the_lines(self):
        self.bring_up(HIGH_QUALITY_DONGLE)
        watch = start_ctl("watch", "--json", runtime_dir=self.app.runtime_dir)
        log = start_ctl("log", runtime_dir=self.app.runtime_dir)
        self.addCleanup(lambda: [p.kill() for p in (watch, log) if p.poll() is None])
        first = json.loads(watch.stdout.readline())
        self.assertEqual(first["codec"]["name"], "aptX Adaptive")
        time.sleep(0.5)  # both requests taken before the dongle speaks
        self.sim.command("set codec 7")
        self.sim.command("indicate AC")
        deadline = time.monotonic() + WAIT
        while True:
            line = watch.stdout.readline()
            self.assertTrue(line, "watch ended")
            if json.loads(line)["codec"]["name"] == "LC3":
                break
            self.assertLess(time.monotonic(), deadline, "watch did not see the new codec")
        code, _, _ = self.ctl("set", "led", "off")
        self.assertEqual(code, 0)
        for proc in (watch, log):
            proc.terminate()
        out, err = log.communicate(timeout=WAIT)
        self.assertEqual((log.returncode, err), (0, b""))
        self.assertIn(b"BC:FT=04", out)  # Corvane's line about the command it sent
        watch.communicate(timeout=WAIT)
        self.assertEqual(watch.returncode, 0)

    def test_the_key_goes_through_corvane_to_the_dongle_and_nowhere_else(self):
        self.bring_up(HIGH_QUALITY_DONGLE)
        log = start_ctl("log", runtime_dir=self.app.runtime_dir)
        self.addCleanup(lambda: log.kill() if log.poll() is None else None)
        time.sleep(0.5)
        canary = output_guard.make_canary()
        print(f"\n    canary key: sha256 {output_guard.digest(canary)}", flush=True)
        code, out, err = self.ctl("set", "broadcast-key", stdin=canary.encode() + b"\n")
        self.assertEqual((code, out, err), (0, "broadcast-key set\n", ""))
        self.assertIn(f"BC:BE={canary}", received_commands(self.sim))
        code, status, _ = self.ctl("status", "--json")
        log.terminate()
        log_out, _ = log.communicate(timeout=WAIT)
        self.assertIn(b"BC:BE", log_out)
        self.assertNotIn(canary.encode(), log_out)
        for where, data in (("status", status), ("log", log_out.decode()), ("corvane's output", "\n".join(self.app.out.texts()))):
            self.assertFalse(output_guard.leaks(data, canary), f"the canary appears in {where}")
        tree = self.bus.snapshot(self.app.pid)
        self.assertNotIn(canary, tree.outline())


class CtlWatchThroughTheSessionTest(E2ECase):
    """`watch --waybar` as a status bar runs it for a whole login session: started
    before Corvane, following Corvane while it runs, by itself while it does not,
    and ended as soon as its reader goes."""

    def watch_lines(self, runtime):
        watch = start_ctl("watch", "--waybar", runtime_dir=runtime)
        self.addCleanup(lambda: (watch.poll() is None and watch.kill(), watch.wait()))
        return watch, LineLog(watch.stdout, "corvanectl watch")

    @staticmethod
    def shown(lines, what, start, timeout=WAIT):
        """The index of the first waybar object from `start` on for which `what(object)` holds."""
        return lines.wait_for(lambda text: what(json.loads(text)), start, timeout)

    def start_corvane(self, runtime):
        self.app = AppProcess(display(), runtime_dir=runtime)
        self.keep_app(self.app)
        return self.app.out

    def test_watch_hands_the_dongle_to_corvane_and_follows_it_coming_and_going(self):
        self.plug()
        runtime = private_runtime_dir()
        self.addCleanup(shutil.rmtree, runtime, True)
        watch, lines = self.watch_lines(runtime)
        self.shown(lines, lambda o: o["class"] == "connected", 0)  # the dongle opened by watch itself

        for round_ in ("first", "again"):
            with self.subTest(corvane=round_):
                out = self.start_corvane(runtime)
                tried = out.wait_for(TRY_OPEN)
                connected = out.wait_for("WrenStateMachine: handleMessage AC", tried)
                seconds = out.time_of(connected) - out.time_of(tried)
                self.assertLess(seconds, 2.0, f"Corvane connected {seconds:.2f} s after its first try")
                print(f"corvane ({round_}) connected {seconds:.2f} s after its first try beside a watch")
                # The next line comes through Corvane: the port is Corvane's alone now.
                mark = lines.mark()
                self.sim.command("set codec 7")
                self.sim.command("indicate AC")
                self.shown(lines, lambda o: o["text"].startswith("LC3"), mark)

                mark = lines.mark()
                self.app.close_window()
                ended = self.shown(lines, lambda o: o["class"] == "not-running", mark, 2.0)
                self.assertNotIn("LC3", lines.text(ended))
                self.assertIsNone(watch.poll(), "watch ended with Corvane")
                # By itself again: the dongle's own state, read anew.
                self.shown(lines, lambda o: o["class"] == "connected", ended + 1)
                self.sim.command("set codec 6")
                self.sim.command("indicate AC")

    def test_watch_ends_when_its_reader_goes_and_lets_the_port_go(self):
        self.plug()
        runtime = private_runtime_dir()
        self.addCleanup(shutil.rmtree, runtime, True)
        read_end, write_end = os.pipe()
        watch = subprocess.Popen(e2e_env.orphan_proof([CTL, "watch", "--waybar"]), env=ctl_env(runtime),
                                 stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        self.addCleanup(lambda: (watch.poll() is None and watch.kill(), watch.wait()))
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            first = json.loads(reader.readline())
            self.assertEqual(first["class"], "connected")
            closed = time.monotonic()
        # Nothing changes, so watch writes nothing: it must see the hang-up of its output itself.
        watch.wait(timeout=WAIT)
        seconds = time.monotonic() - closed
        self.assertLess(seconds, 1.0, f"watch ended {seconds:.2f} s after its reader")
        self.assertEqual(watch.returncode, 0)
        code, out, err = run_ctl("status", "--json")
        self.assertEqual(code, 0, err)
        self.assertTrue(json.loads(out)["present"])


class CtlSignalTest(E2ECase):
    """Ctrl-C and SIGTERM on a terminal: every verb ends at once, on its own way out."""

    def on_pty(self, *args):
        """corvanectl with its standard input, output and error on a new pseudo-terminal; (process, master, slave)."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        proc = subprocess.Popen(e2e_env.orphan_proof([CTL, *args]), env=ctl_env(), stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait()))
        return proc, master, slave

    def ended_within_a_second(self, proc, signal_number):
        os.kill(proc.pid, signal_number)
        sent = time.monotonic()
        code = proc.wait(timeout=WAIT)
        seconds = time.monotonic() - sent
        self.assertLess(seconds, 1.0, f"corvanectl ended {seconds:.2f} s after the signal")
        return code

    def test_ctrl_c_at_the_key_prompt_restores_the_echo(self):
        proc, master, slave = self.on_pty("set", "broadcast-key")
        seen = b""
        deadline = time.monotonic() + WAIT
        while b"Broadcast key" not in seen:
            self.assertLess(time.monotonic(), deadline, f"no prompt: {seen!r}")
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 1024)
        self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "the echo is on at the prompt")
        os.write(master, b"half")
        code = self.ended_within_a_second(proc, signal.SIGINT)
        self.assertEqual(code, 1)  # nothing was sent
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "the echo stayed off")

    def test_sigterm_ends_a_set_waiting_for_the_dongle_and_lets_the_port_go(self):
        self.plug()
        self.sim.command("silence FT= 1")
        proc, _, _ = self.on_pty("--timeout", "30", "set", "led", "off")
        deadline = time.monotonic() + WAIT
        while "BC:FT=04" not in received_commands(self.sim):
            self.assertLess(time.monotonic(), deadline, "corvanectl sent no setting")
            time.sleep(0.05)
        code = self.ended_within_a_second(proc, signal.SIGTERM)
        self.assertEqual(code, 3)  # sent, and no answer yet: the outcome is unknown
        code, out, err = run_ctl("status", "--json")
        self.assertEqual(code, 0, err)


def prepare():
    output_guard.start_tee()


if __name__ == "__main__":
    e2e_env.main(prepare=prepare, finish=output_guard.finish)
