"""End-to-end: the shipped build/corvane in the everyday situations that used to
go wrong.

- SecondStartTest: Corvane started again while it runs (autostart, then the
  menu entry): the later start ends with code 0 without touching the port,
  and the running window, hidden to the tray, minimised or covered, is shown
  and raised (openbox and trayer on the test's display); the running one keeps
  its connection: no reset, no second version query.
- BringUpFaultTest: one bring-up query unanswered, and one answered with ER:
  the link resets and the next pass brings the dongle up by itself.
- RefusedPortTest: a plugged-in dongle whose port the system refuses (the pty
  shim's open faults: permission denied, in use), read back as the status bar's
  text over the accessibility bus, in English and in German; the request for
  a dongle once it is unplugged, the usual text once the port opens.
- ExclusivePortTest: the port Corvane holds refuses every other opener (one
  of another user: TIOCEXCL does not hold back root); a port another program
  opened first and locked is refused, tried again each second, and opened
  once that program lets it go, its settings untouched meanwhile.
- SilentInstanceTest: the one-instance lock held by a process that never
  answers: the later start gives up after its 10 s with code 1, without a
  window and without touching the port.
"""
import errno
import fcntl
import grp
import os
import shutil
import socket
import subprocess
import tempfile
import termios
import time

import atspi
import e2e_env
from app_process import AppProcess
from harness import (BRING_UP, CLOSE_PORT, GOT_MSGS, LISTED_LINE, PORT_NAME, RESET, RESET_BYPASS, SEND_LINE, SLEEP,
                     TRY_OPEN, WAIT, E2ECase, display, handled, record, send)
from test_desktop import DesktopCase, status_text

NO_DONGLE = "Please insert your Brisco dongle"
CONNECTED = f"Use Brisco dongle on  {PORT_NAME}"
ALREADY_RUNNING = "Corvane runs already: its window is shown"


class SecondStartTest(DesktopCase):
    TRAY = True

    def start_again(self):
        """Starts Corvane a second time as the same user (the same runtime
        directory); returns it once it has ended, and the seconds it took."""
        started = time.monotonic()
        later = AppProcess(self.app.display_name, runtime_dir=self.app.runtime_dir)
        self.addCleanup(lambda: (later.stop(), later.save(f"{self._stem()}.later")))
        try:
            code = later.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"the second start still runs after {WAIT} s")
        later.out.wait_closed(5)
        return later, code, time.monotonic() - started

    def test_a_second_start_shows_the_running_window_and_ends(self):
        self.plug()
        out = self.app.out
        self.expect_bring_up()
        ways = [("hidden to the tray", lambda: self.press_button("Minimize to System Tray"), lambda s: s.in_tray),
                ("minimised", lambda: self.x.minimise(self.frame), lambda s: not s.visible),
                ("covered by another window", lambda: None, lambda s: s.visible)]
        for way, hide, hidden in ways:
            with self.subTest(way):
                hide()
                self.expect_state(f"{way}, before the second start", hidden)
                cover = self.x.cover(1280, 1024)  # coming back means being raised above it too
                try:
                    self.expect_state(f"{way}, covered", lambda s: not s.on_top)
                    mark, sim_mark = out.mark(), self.sim.log.mark()
                    later, code, seconds = self.start_again()
                    self.assertEqual(code, 0)
                    self.assertEqual(later.out.texts(), [ALREADY_RUNNING], "the later start touched the port")
                    self.expect_stays(f"{way}, after the second start", lambda s: s.visible and s.on_top)
                finally:
                    cover.destroy()
                    self.x.d.sync()
                record(f"second start while {way}: start to exit", seconds)
                # The running Corvane kept its connection: no reset, nothing sent, nothing received.
                self.assertEqual(out.find_all(RESET, mark), [])
                self.assertEqual(out.find_all(SEND_LINE, mark), [])
                self.assertEqual([t for t in self.sim.log.texts(sim_mark) if t.startswith("sim: <- ")], [])
        received = [t for t in self.sim.log.texts() if t.startswith("sim: <- BC:VR")]
        self.assertEqual(len(received), 1, "a second version query")


class BringUpFaultTest(E2ECase):
    def bring_up_after_fault(self, rule, header, trace, answer):
        """Plugs in a simulator told `rule` for the query `header` once; expects
        the link's lines `answer` after the query, then `trace` for it, a reset
        at once, and a whole bring-up on the next pass. Returns the seconds from
        the query to the trace."""
        self.start_simulator()
        self.sim.command(rule)
        self.sim.sync()
        self.plug()
        out = self.start_app()
        sent = out.wait_for(send(header))
        fault = out.wait_for(trace, sent)
        self.assertEqual(self.link_texts(sent + 1, fault), answer)
        reset, close, bypass, sleep = self.expect_in_order([RESET, CLOSE_PORT, RESET_BYPASS, SLEEP], fault)
        self.assertEqual(self.link_texts(fault + 1, reset), [], "the reset comes at once")
        opened, _, _ = self.expect_bring_up(sleep)
        self.assertEqual(self.link_texts(sleep + 1, opened + 1), [LISTED_LINE, TRY_OPEN])
        self.sim.log.wait_for("sim: <- BC:AC")  # the simulator's log comes on its own pipe
        received = [t.split("<- ", 1)[1] for t in self.sim.log.texts() if t.startswith("sim: <- ")]
        queries = [f"BC:{h}" for h in BRING_UP]
        self.assertEqual(received, queries[:BRING_UP.index(header) + 1] + queries)
        return out.time_of(fault) - out.time_of(sent)

    def test_a_query_left_unanswered_is_given_up_after_3_s_and_the_bring_up_starts_again(self):
        seconds = self.bring_up_after_fault("silence AM 1", "AM", "WrenInterface: no answer to BC:AM within 3000 ms",
                                            [""])
        self.assertGreaterEqual(seconds, 2.9)
        record("unanswered bring-up query to the link's reset", seconds)

    def test_a_query_answered_with_er_starts_the_bring_up_again(self):
        self.bring_up_after_fault("refuse LA 02 1", "LA", "WrenStateMachine: ER to the bring-up query BC:LA",
                                  ["", GOT_MSGS, "WrenParser: create a ER message", handled("ER")])


# The status texts for a refused port, in English and German; the pty behind
# the fake port is given to the group dialout, as a USB serial port's device is.
REFUSALS = {
    "C.UTF-8": {
        "EACCES": "No access to the dongle's port: install the Corvane package and replug the dongle, or join group "
                  "dialout and log in again",
        "EBUSY": "The dongle's port is in use by another program; Corvane connects once that program lets it go",
        NO_DONGLE: NO_DONGLE,
        CONNECTED: CONNECTED,
    },
    "de_DE.UTF-8": {
        "EACCES": "Kein Zugriff auf den Dongle-Port: Corvane-Paket installieren, Dongle neu einstecken – oder Gruppe "
                  "dialout beitreten, neu anmelden",
        "EBUSY": "Der Dongle-Port wird von einem anderen Programm belegt; Corvane verbindet sich, sobald er frei ist",
        NO_DONGLE: "Bitte Brisco-Dongle einstecken",
        CONNECTED: f"Verwende Brisco-Dongle an  {PORT_NAME}",
    },
}


class RefusedPortTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.bus = atspi.bus_for(display())
        faults_dir = tempfile.mkdtemp(prefix="corvane-e2e-faults-")
        self.addCleanup(shutil.rmtree, faults_dir, True)
        self.faults = os.path.join(faults_dir, "open-faults")
        self.refuse(None)

    def refuse(self, error):
        """From now on every open of the port fails with `error` (None: none does)."""
        with open(self.faults, "w") as f:
            f.write(f"/dev/{PORT_NAME} {error}\n" if error else "")

    def expect_status(self, text, what):
        ok, tree = self.bus.wait_for(self.app.pid, lambda t: status_text(t) == text, timeout=WAIT)
        self.assertTrue(ok, f"{what}: the status bar reads {status_text(tree)!r}, not {text!r}")

    def check_language(self, lang):
        texts = REFUSALS[lang]
        self.refuse("EACCES")
        self.start_simulator()
        os.chown(self.sim.slave, -1, grp.getgrnam("dialout").gr_gid)
        self.plug()
        env = dict(self.bus.app_env(), CORVANE_E2E_OPEN_FAULTS=self.faults, LANG=lang)
        out = self.start_app(env=env)
        self.expect_status(texts["EACCES"], "permission denied")
        self.screenshot(f"refused-port-{lang.split('_')[0].split('.')[0]}.png")
        # The system's own words are traced at each try, once a second.
        refused = f"could not open port /dev/{PORT_NAME}: {os.strerror(errno.EACCES)}"
        first = out.wait_for(refused)
        out.wait_for(refused, first + 1)
        self.refuse("EBUSY")
        self.expect_status(texts["EBUSY"], "in use by another program")
        self.unplug()
        self.expect_status(texts[NO_DONGLE], "unplugged")
        self.replug()
        self.expect_status(texts["EBUSY"], "plugged in again, still in use")
        mark = out.mark()
        self.refuse(None)
        self.expect_status(texts[CONNECTED], "the port free again")
        # From the try that opened the port, a whole bring-up.
        first_query = out.wait_for(send("VR"), mark)
        self.expect_bring_up(out.find_all(TRY_OPEN, mark, first_query)[-1])

    def test_refusals_are_explained_in_english(self):
        self.check_language("C.UTF-8")

    def test_refusals_are_explained_in_german(self):
        self.check_language("de_DE.UTF-8")


def open_as_another_user(path):
    """Opens `path` read/write as the user nobody; returns 0 or the errno value."""
    code = ("import os, sys\n"
            "try:\n"
            f"    os.close(os.open({path!r}, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))\n"
            "except OSError as e:\n"
            "    sys.exit(e.errno)\n")
    return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                           "-c", code], timeout=WAIT).returncode


class HeldPort:
    """Another program that opened the port, and with `lock` holds a lock on it
    (flock, as pyserial's exclusive open does), until released. Without a lock
    it holds it as a terminal program, cat or pyserial's default open do."""

    def __init__(self, path, lock=True):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        if lock:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            # A terminal program's settings: canonical mode at 9600 baud.
            attrs = termios.tcgetattr(self.fd)
            attrs[3] |= termios.ICANON | termios.ECHO
            attrs[4] = attrs[5] = termios.B9600
            termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class ExclusivePortTest(E2ECase):
    def test_the_port_corvane_holds_refuses_every_other_opener(self):
        self.plug()
        os.chmod(self.sim.slave, 0o666)  # so that only the claim can stand in another user's way
        self.assertEqual(open_as_another_user(f"/dev/{PORT_NAME}"), 0, "before Corvane holds it")
        self.start_app()
        self.expect_bring_up()
        self.assertEqual(open_as_another_user(f"/dev/{PORT_NAME}"), errno.EBUSY)

    def check_held_port(self, lock):
        self.plug()
        held = HeldPort(f"/dev/{PORT_NAME}", lock)
        self.addCleanup(held.release)
        settings = termios.tcgetattr(held.fd)
        out = self.start_app()
        with open("/proc/self/comm") as comm:
            holder = f"in use by {comm.read().strip()} (pid {os.getpid()})"
        refused = f"could not open port /dev/{PORT_NAME}: " + ("locked by another program" if lock else holder)
        first = out.wait_for(refused)
        second = out.wait_for(refused, first + 1)
        # Two resets in the failed pass, the pause, and the next try.
        self.assertEqual(self.link_texts(first, second),
                         [RESET, RESET_BYPASS, RESET, RESET_BYPASS, SLEEP, LISTED_LINE, TRY_OPEN])
        interval = out.time_of(second) - out.time_of(first)
        self.assertTrue(0.9 <= interval <= 3.0, f"tried again after {interval:.3f} s")
        self.assertEqual(termios.tcgetattr(held.fd), settings, "the program that holds the port lost its settings")
        self.assertEqual([t for t in self.sim.log.texts() if t.startswith("sim: <- ")], [],
                         "written into the session of the program that holds the port")
        mark = out.mark()
        held.release()
        first_query = out.wait_for(send("VR"), mark)
        self.expect_bring_up(out.find_all(TRY_OPEN, mark, first_query)[-1])

    def test_a_port_another_program_holds_is_tried_again_each_second_until_it_is_free(self):
        self.check_held_port(lock=True)

    def test_a_port_another_program_holds_without_a_lock_is_left_alone_until_it_is_free(self):
        self.check_held_port(lock=False)


class SilentInstanceTest(E2ECase):
    def test_a_lock_held_by_a_process_that_never_answers_ends_the_later_start_with_code_1(self):
        runtime = tempfile.mkdtemp(prefix="corvane-e2e-run-")
        self.addCleanup(shutil.rmtree, runtime, True)
        lock = open(os.path.join(runtime, "corvane.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(runtime, "corvane.sock"))
        listener.listen(4)  # connections are taken in, never answered
        self.plug()  # a second Corvane would open it

        self.app = AppProcess(display(), runtime_dir=runtime)
        self.addCleanup(lambda app=self.app: (app.stop(), app.save(self._stem())))
        try:
            code = self.app.proc.wait(10 + WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the later start runs on as a second Corvane")
        self.app.out.wait_closed(5)
        self.assertEqual(code, 1)
        texts = self.app.out.texts()
        self.assertEqual(len(texts), 1, texts)
        self.assertTrue(texts[0].startswith("Corvane runs already but does not answer: "), texts)
        self.assertEqual([t for t in self.sim.log.texts() if t.startswith("sim: <- ")], [])


if __name__ == "__main__":
    e2e_env.main()
