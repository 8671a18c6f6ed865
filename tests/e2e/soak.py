"""Soak: the shipped build/corvane against the dongle simulator through many
unplug/replug cycles, garbage lines and bursts of indications.

Each cycle runs from a connected dongle: rounds of valid indications mixed
with garbage lines, now and then a burst, then an unplug at a random moment
(during a bring-up, while connected, or in the middle of a line), a replug,
and a full bring-up again. Afterwards the process must be alive, hold as many
open file descriptors as after its first bring-up, and have a resident size
within 2 MiB of the one it had then; its window must still close.

    soak.py [--cycles N] [--garbage N] [--bursts N] [--burst-size N] [--seed S]

Random, but seeded: the seed is printed, and --seed replays a run. The figures
are printed as a table and kept in build/test-artifacts/e2e/soak.txt.
"""
import argparse
import collections
import os
import random
import re
import sys
import time

from Xlib import Xatom

import e2e_env
import proc_stats
import soak_traffic
from app_process import WINDOW_TITLE
from harness import BRING_UP, GOT_MSGS, NOTHING_LISTED, RESET, SEND_LINE, WAIT, E2ECase, handled, send
from xdisplay import WindowCloser

HANDLED_ANY = re.compile(r"^WrenStateMachine: handleMessage ")
RSS_LIMIT_KIB = 2048
UNPLUG_KINDS = ("bring-up", "connected", "mid-line")
REPLUG_WHEN = ("at once", "after the reset", "after an idle pass")


def default_params():
    return argparse.Namespace(cycles=20, garbage=300, bursts=1, burst_size=200, seed=0)


class SoakTest(E2ECase):
    params = default_params()

    def setUp(self):
        super().setUp()
        self.rng = random.Random(self.params.seed)
        self.started = time.monotonic()
        self.bring_ups = 0
        self.unplugs = collections.Counter()  # the moment each unplug really came
        self.replugs = collections.Counter()
        self.queries_before_unplug = collections.Counter()
        self.finals = collections.Counter()  # (final garbage, "dropped the link" / "ignored")
        self.garbage_sent = 0
        self.valid_sent = 0
        self.burst_rates = []
        self.samples = []  # (cycle, unplug moment, fds, VmRSS KiB) after each bring-up
        self.phase_seconds = collections.Counter()
        self.cycles_done = 0
        self.start_fds = self.start_rss = self.start_hwm = None

    # --- pieces -----------------------------------------------------------
    def assert_alive(self, where):
        code = self.app.proc.poll()
        if code is not None:
            how = f"signal {-code}" if code < 0 else f"exit code {code}"
            self.fail(f"corvane ended ({how}) {where}")

    def bring_up(self, start):
        """Waits for a whole, clean bring-up after `start`; returns the index of the handled AC."""
        _, _, handled_ac = self.expect_bring_up(start)
        self.bring_ups += 1
        return handled_ac

    def wait_handled(self, start, count):
        """Waits for `count` handled messages from `start` on; returns the index after the last."""
        at = start
        for _ in range(count):
            at = self.app.out.wait_for(HANDLED_ANY, at) + 1
        return at

    def run_round(self, plan):
        """Sends one round and waits until it is through: every line read and
        handled, and where the final garbage line dropped the link, the dongle
        brought up again."""
        out = self.app.out
        mark = out.mark()
        for command in plan.commands:
            self.sim.command(command)
        self.garbage_sent += plan.garbage
        self.valid_sent += plan.valid
        at = self.wait_handled(mark, plan.handled)
        self.assertEqual(out.find_all(RESET, mark, at), [], "a reset while reading valid or ignorable lines")
        sends = []
        if plan.final is not None:
            got = out.wait_for(GOT_MSGS, at)
            fate = out.wait_for(lambda t: t == RESET or HANDLED_ANY.match(t) is not None, got + 1)
            if out.text(fate) == RESET:
                self.finals[(plan.final, "dropped the link")] += 1
                at = self.bring_up(fate) + 1
                sends = [send(h) for h in BRING_UP]
            else:
                self.finals[(plan.final, "ignored")] += 1
                at = fate + 1
        self.assertEqual([out.text(i) for i in out.find_all(SEND_LINE, mark, at)], sends,
                         "commands sent for lines that are only read")

    def traffic(self, garbage_budget):
        while garbage_budget > 0:
            plan = soak_traffic.plan_round(self.rng, garbage_budget)
            garbage_budget -= plan.garbage
            self.run_round(plan)

    def burst(self, size):
        """`size` indications sent at once; every one must be read and handled."""
        out = self.app.out
        mark = out.mark()
        lines = soak_traffic.BURST_LINES
        for i in range(size):
            self.sim.command("send " + lines[i % len(lines)])
        self.valid_sent += size
        first = out.wait_for(HANDLED_ANY, mark)
        end = self.wait_handled(first + 1, size - 1)
        self.assertEqual(out.find_all(RESET, mark, end), [], "a reset during the burst")
        self.assertEqual(out.find_all(SEND_LINE, mark, end), [], "commands sent during the burst")
        headers = [t.rsplit(" ", 1)[1] for t in out.texts(mark, end) if HANDLED_ANY.match(t)]
        self.assertEqual(headers, [lines[i % len(lines)][:2] for i in range(size)])
        seconds = out.time_of(end - 1) - out.time_of(first)
        self.burst_rates.append((size, seconds))

    # --- unplugging at a moment ---------------------------------------------
    def unplug_during_bring_up(self):
        """Drops the link with a garbage line, waits until the new bring-up has
        sent query k, and unplugs: while the reply is held back, while it is
        late, or racing it."""
        out = self.app.out
        k = self.rng.randint(1, len(BRING_UP))
        header = BRING_UP[k - 1]
        reply = self.rng.choice(["held back", "held back", "late", "late", "racing"])
        if reply == "held back":
            self.sim.command(f"silence {header} 1")
        elif reply == "late":
            self.sim.command(f"delay {header} {self.rng.randint(50, 300)} 1")
        _, commands = soak_traffic.link_dropping_garbage(self.rng)
        mark = out.mark()
        for command in commands:
            self.sim.command(command)
        self.garbage_sent += 1
        opened = out.wait_for(lambda t: t.startswith("monitor_port: try open"), out.wait_for(RESET, mark))
        out.wait_for(send(header), opened)
        if reply == "held back":
            time.sleep(self.rng.uniform(0, 0.3))
        unplugged = out.mark()
        self.unplug()
        self.sim.command("clear")

        def moment(reset):
            sent = out.find_all(SEND_LINE, opened, reset)
            if len(sent) == len(BRING_UP) and out.find_all(handled("AC"), sent[-1], reset):
                return "connected"
            self.queries_before_unplug[len(sent)] += 1
            return "bring-up"
        return unplugged, moment

    def unplug_while_connected(self):
        """Unplugs at a random moment, maybe while a few indications are being read."""
        count = self.rng.randint(0, 30)
        for _ in range(count):
            self.sim.command("send " + self.rng.choice(soak_traffic.INDICATIONS))
        self.valid_sent += count
        time.sleep(self.rng.uniform(0, 0.01 * count + 0.2))
        unplugged = self.app.out.mark()
        self.unplug()
        return unplugged, lambda reset: "connected"

    def unplug_mid_line(self):
        """Sends a line in parts and unplugs once the application has begun reading it."""
        out = self.app.out
        line = self.rng.choice(soak_traffic.SPLIT_LINES)
        parts = self.rng.randint(2, 4)
        pause_ms = self.rng.randint(150, 400)
        mark = out.mark()
        self.sim.command(f"split {line} {parts} {pause_ms}")
        out.wait_for(GOT_MSGS, mark)
        time.sleep(self.rng.uniform(0, pause_ms / 2000))
        unplugged = out.mark()
        self.unplug()
        return unplugged, lambda reset: "connected" if out.find_all(HANDLED_ANY, mark, reset) else "mid-line"

    def cycle(self, number):
        kind = self.rng.choice(UNPLUG_KINDS)
        unplug = {"bring-up": self.unplug_during_bring_up, "connected": self.unplug_while_connected,
                  "mid-line": self.unplug_mid_line}[kind]
        unplugged, moment = unplug()
        out = self.app.out
        when = self.rng.choice(REPLUG_WHEN)
        if when == "after the reset":
            out.wait_for(RESET, unplugged)
        elif when == "after an idle pass":
            out.wait_for(NOTHING_LISTED, unplugged)
        self.replug()
        self.replugs[when] += 1
        reset = out.wait_for(RESET, unplugged)
        came = moment(reset)
        self.unplugs[came] += 1
        self.bring_up(reset)
        self.assert_alive(f"after cycle {number}")
        self.samples.append((number, came, len(proc_stats.open_fds(self.app.pid)),
                             proc_stats.memory_kib(self.app.pid)["VmRSS"]))

    # --- the soak -------------------------------------------------------------
    def window_found(self):
        closer = WindowCloser(self.app.display_name)
        try:
            return closer.wait_for_window(self.app.pid, WINDOW_TITLE, WAIT) is not None
        finally:
            closer.close()

    def describe_windows(self):
        """The application's top-level windows as the X server has them."""
        closer = WindowCloser(self.app.display_name)
        try:
            found = []
            for win in closer.d.screen().root.query_tree().children:
                prop = win.get_full_property(closer.net_wm_pid, Xatom.CARDINAL)
                if prop is not None and len(prop.value) and prop.value[0] == self.app.pid:
                    state = ("unmapped", "unviewable", "viewable")[win.get_attributes().map_state]
                    protocols = [closer.d.get_atom_name(atom) for atom in win.get_wm_protocols() or []]
                    found.append(f"{closer._title(win)!r} {state} {protocols}")
            return "; ".join(found) or "none of its windows left"
        finally:
            closer.close()

    def timed(self, phase, step, *args):
        began = time.monotonic()
        try:
            return step(*args)
        finally:
            self.phase_seconds[phase] += time.monotonic() - began

    def test_soak(self):
        p = self.params
        self.plug()
        self.start_app()
        pid = self.app.pid
        self.bring_up(0)
        self.assertTrue(self.window_found(), "no window after the first bring-up")
        self.start_fds = proc_stats.open_fds(pid)
        self.start_rss = proc_stats.settled_rss_kib(pid)
        self.start_hwm = proc_stats.memory_kib(pid)["VmHWM"]

        try:
            burst_cycles = {(i + 1) * p.cycles // (p.bursts + 1) for i in range(p.bursts)}
            for number in range(p.cycles):
                share = p.garbage * (number + 1) // p.cycles - p.garbage * number // p.cycles
                self.timed("rounds", self.traffic, share)
                if number in burst_cycles:
                    self.timed("bursts", self.burst, p.burst_size)
                self.timed("unplug cycles", self.cycle, number)
                self.cycles_done = number + 1
        except BaseException:
            self.report(self.figures() + [("stopped", f"in cycle {self.cycles_done}, see the error")])
            raise

        end_fds = proc_stats.wait_fd_count(pid, len(self.start_fds))
        end_rss = proc_stats.settled_rss_kib(pid)
        end_hwm = proc_stats.memory_kib(pid)["VmHWM"]
        self.assert_alive("at the end of the soak")
        window = self.window_found()
        figures = self.figures(end_fds, end_rss, end_hwm)
        if window:
            code, seconds = self.app.close_window(timeout=WAIT)
            figures.append(("window closed after the soak", f"exit code {code} in {seconds * 1000:.0f} ms"))
        else:
            figures.append(("window closed after the soak", "no window to close: " + self.describe_windows()))
        self.report(figures)

        self.assertEqual(len(end_fds), len(self.start_fds),
                         f"open descriptors: {sorted(self.start_fds.items())} after the first bring-up, "
                         f"{sorted(end_fds.items())} after the soak")
        self.assertLessEqual(end_rss - self.start_rss, RSS_LIMIT_KIB, "resident memory grew by more than 2 MiB")
        self.assertTrue(window, "the window is no longer shown after the soak")
        self.assertEqual(code, 0, "exit code after closing the window")

    # --- figures ----------------------------------------------------------------
    def dropped_links(self):
        return sum(n for (_, fate), n in self.finals.items() if fate == "dropped the link")

    def figures(self, end_fds=None, end_rss=None, end_hwm=None):
        p = self.params
        out = self.app.out
        pid = self.app.pid
        alive = self.app.proc.poll() is None
        if alive and end_fds is None:
            end_fds = proc_stats.open_fds(pid)
            memory = proc_stats.memory_kib(pid)
            end_rss, end_hwm = memory["VmRSS"], memory["VmHWM"]
        start_fds = len(self.start_fds) if self.start_fds is not None else "-"
        fds = [s[2] for s in self.samples] or [0]
        rss = [s[3] for s in self.samples] or [0]
        ignored = sum(n for (_, fate), n in self.finals.items() if fate == "ignored")
        rates = ", ".join(f"{n} in {s:.1f} s ({n / s:.0f}/s)" for n, s in self.burst_rates if s > 0) or "none"
        phases = ", ".join(f"{name} {seconds:.0f} s" for name, seconds in self.phase_seconds.items())
        figures = [
            ("seed", str(p.seed)),
            ("cycles", f"{self.cycles_done} of {p.cycles} (unplugged "
             + ", ".join(f"{m} {self.unplugs[m]}" for m in UNPLUG_KINDS) + ")"),
            ("replugged", ", ".join(f"{w} {self.replugs[w]}" for w in REPLUG_WHEN)),
            ("unplugged after n queries", " ".join(f"{k}:{n}" for k, n in sorted(self.queries_before_unplug.items()))
             or "-"),
            ("full bring-ups", str(self.bring_ups)),
            ("final garbage lines", f"{self.dropped_links()} dropped the link, {ignored} read and ignored"),
            ("link resets (all passes)", str(len(out.find_all(RESET)))),
            ("garbage lines sent", str(self.garbage_sent)),
            ("valid indications sent", str(self.valid_sent)),
            ("messages handled", str(len(out.find_all(HANDLED_ANY)))),
            ("bursts", rates),
            ("process alive", "yes" if alive else f"no (exit code {self.app.proc.returncode})"),
        ]
        if alive:
            figures += [
                ("open fds: first bring-up / end", f"{start_fds} / {len(end_fds)} "
                                                   f"(after each cycle {min(fds)}-{max(fds)})"),
                ("VmRSS KiB: first bring-up / end", f"{self.start_rss} / {end_rss} "
                                                    f"({end_rss - (self.start_rss or 0):+d}; "
                                                    f"after each cycle {min(rss)}-{max(rss)})"),
                ("VmHWM KiB: first bring-up / end", f"{self.start_hwm} / {end_hwm}"),
            ]
        figures += [("elapsed", f"{time.monotonic() - self.started:.0f} s ({phases})")]
        return figures

    def report(self, figures):
        p = self.params
        title = (f"Corvane soak: {p.cycles} cycles, {p.garbage} garbage lines, "
                 f"{p.bursts} burst(s) of {p.burst_size} indications")
        width = max(len(name) for name, _ in figures)
        table = "\n".join([title] + [f"  {name:<{width}}  {value}" for name, value in figures])
        print("\n" + table, flush=True)
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        with open(os.path.join(e2e_env.ARTIFACTS, "soak.txt"), "w") as f:
            f.write(table + "\n")
        with open(os.path.join(e2e_env.ARTIFACTS, "soak-cycles.txt"), "w") as f:
            f.write("cycle unplugged fds VmRSS_KiB\n")
            f.writelines(f"{n} {m} {fds} {rss}\n" for n, m, fds, rss in self.samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    defaults = default_params()
    parser.add_argument("--cycles", type=int, default=defaults.cycles, help="unplug/replug cycles")
    parser.add_argument("--garbage", type=int, default=defaults.garbage, help="garbage lines in the rounds")
    parser.add_argument("--bursts", type=int, default=defaults.bursts, help="bursts of indications")
    parser.add_argument("--burst-size", type=int, default=defaults.burst_size, help="indications per burst")
    parser.add_argument("--seed", type=int, default=None, help="replay a run (default: a new random seed)")
    params, rest = parser.parse_known_args()
    if params.seed is None:
        params.seed = random.SystemRandom().randrange(1 << 32)
    print(f"soak seed {params.seed} (replay with --seed {params.seed})", flush=True)
    SoakTest.params = params
    sys.argv = [sys.argv[0]] + rest
    e2e_env.main()


if __name__ == "__main__":
    main()
