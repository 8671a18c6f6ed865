#!/usr/bin/python3
"""Runs Corvane's benchmarks and prints one table (markdown).

    bench/run_bench.py [--build DIR] [--runs N] [--idle-seconds S] [--raw FILE]

Builds nothing: `make bench` builds the target corvane_bench in build-bench
(Release) and runs this script under xvfb-run. Every figure is the median of
several runs; where a figure is a ratio or a difference, both sides are
measured in the same run and the median is taken over the runs' own ratios.

Rows:
  start-up      corvane against bench_minimal_frame (and against the same with one
                radio button, for what GTK's theme costs), in turn, each started by
                bench_launch_probe: exec to the first frame drawn, CPU time to it,
                peak resident set.
  bring-up      bench_bringup: port open to connected, against the figure from
                before the link waited on the port (it polled every 10 ms).
  indication    bench_indication: sim write to label shown, p50 and p99 of 500.
  burst         bench_indication --burst: 3,000 AC lines written at once, all
                handled in order, and the window showing the last; then the real
                corvane through the end-to-end fake USB port: the same burst from
                the simulator's write to the last line handled, and a close
                during a burst, from the request to the process's end.
  idle          the real corvane under bench_launch_probe: CPU share and wake-ups
                (context switches, per thread from /proc: Corvane's own threads,
                the GUI thread "corvane" and the link thread "corvane-link", apart
                from the toolkit's), with no dongle, and connected to the
                simulator through the end-to-end fake USB port (tests/e2e) where
                that can be set up. Without a dongle the figures are taken from
                25 s after the first frame, past GTK's deferred work, with the
                reference beside them: the
                minimal frame with a radio button and a thread that only wakes
                once a second: what such a wake costs a toolkit program here.
  parser        bench_parser (Google Benchmark): lines per second per form.
"""
import argparse
import atexit
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
E2E_DIR = os.path.join(SOURCE, "tests", "e2e")

GOAL_STARTUP_RATIO = 1.15
GOAL_STARTUP_EXTRA_MIB = 8.0
BRINGUP_BEFORE_MS = 169.0  # port open to connected while the link polled every 10 ms
GOAL_INDICATION_P99_MS = 2.0
GOAL_IDLE_CONNECTED_PCT = 0.05
GOAL_IDLE_OWN_WAKEUPS = 1.0  # per second, Corvane's own threads together, connected and idle
GOAL_IDLE_ABSENT_PCT = 0.03
GOAL_IDLE_ABSENT_OWN_WAKEUPS = 1.1  # per second: the link's once-a-second pass and nothing else
IDLE_SETTLE_S = 25.0  # from the start to the idle window without a dongle
BURST = 3000
GOAL_BURST_S = 1.0
GOAL_CTL_STATUS_MS = 100.0  # corvanectl status without a running Corvane: open, bring-up, close
GOAL_CTL_THROUGH_STATUS_MS = 10.0  # corvanectl status --json through a running Corvane: the whole process
GOAL_CTL_THROUGH_SET_MS = 20.0  # corvanectl set led on|off through a running Corvane, to the dongle's OK
GOAL_WATCH_WAKEUPS = 1.0  # a waiting corvanectl watch (the port held, nothing changing): wake-ups a second
GOAL_HANDOVER_S = 2.0  # Corvane started while a watch holds the port: its first try to the dongle connected
GOAL_CLOSE_IN_BURST_S = 1.0

GUI_THREAD = "corvane"  # the main thread keeps the program's name
LINK_THREAD = "corvane-link"


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_json_lines(argv, timeout, env=None):
    """Runs a program that prints one JSON object per line; returns them."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{os.path.basename(argv[0])} failed ({done.returncode}): {done.stderr.strip()[-400:]}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def median(values):
    return statistics.median(values) if values else float("nan")


def verdict(ok):
    return "pass" if ok else "MISS"


class Bench:
    def __init__(self, build, runs, idle_seconds):
        self.build = build
        self.runs = runs
        self.idle_seconds = idle_seconds
        self.rows = []
        self.raw = {}
        # Each Corvane here is the one instance of its own: a Corvane of the
        # user's, or another run's, must not take its start over.
        self.runtime_dir = tempfile.mkdtemp(prefix="corvane-bench-run-")
        atexit.register(shutil.rmtree, self.runtime_dir, True)

    def path(self, name):
        return os.path.join(self.build, name)

    def row(self, figure, corvane, reference, measured, goal, result, runs):
        self.rows.append((figure, corvane, reference, measured, goal, result, runs))

    def probe(self, title, program, settle=1.0, idle=0.0, env=(), log_file="/dev/null", args=()):
        argv = [self.path("bench_launch_probe"), "--name", title, "--settle", str(settle), "--log", log_file]
        if idle:
            argv += ["--idle", str(idle)]
        for item in [f"XDG_RUNTIME_DIR={self.runtime_dir}", *env]:
            argv += ["--env", item]
        argv += ["--", program, *args]
        result = run_json_lines(argv, timeout=120 + idle)
        if not result or "drawn_s" not in result[0]:
            raise RuntimeError(f"{title} showed no window: {result}")
        return result[0]

    # --- start-up -----------------------------------------------------------
    def startup(self):
        programs = {
            "corvane": ("Corvane", self.path("corvane"), ()),
            "minimal": ("Minimal", self.path("bench_minimal_frame"), ()),
            "radio": ("Minimal", self.path("bench_minimal_frame"), ("--with-radio-button",)),
        }
        log(f"start-up: {self.runs} rounds of corvane, the minimal frame and the minimal frame with a radio button "
            "(after one warm-up each)")
        # The first GUI client of a fresh X session pays for the session's own set-up.
        for title, program, args in programs.values():
            self.probe(title, program, settle=0.5, args=args)
        rounds = []
        for i in range(self.runs):
            order = list(programs)[i % 3:] + list(programs)[:i % 3]  # each goes first in turn
            rounds.append({key: self.probe(*programs[key][:2], args=programs[key][2]) for key in order})
        self.raw["startup"] = rounds

        def ms(key, field):
            return f"{median([r[key][field] for r in rounds]) * 1000:.0f} ms"

        def ratio(field, ref):
            return median([r["corvane"][field] / r[ref][field] for r in rounds])

        mib = 1024.0

        def extra(ref):
            return median([(r["corvane"]["maxrss_kib"] - r[ref]["maxrss_kib"]) / mib for r in rounds])

        def mem(key):
            return f"{median([r[key]['maxrss_kib'] for r in rounds]) / mib:.1f} MiB"

        first = ratio("drawn_s", "minimal")
        self.row("Start-up: exec to first frame drawn", ms("corvane", "drawn_s"),
                 f"minimal frame {ms('minimal', 'drawn_s')}", f"{first:.2f}x", f"<= {GOAL_STARTUP_RATIO}x",
                 verdict(first <= GOAL_STARTUP_RATIO), self.runs)
        self.row("Start-up: CPU time to first frame (not stretched by other load)", ms("corvane", "cpu_to_frame_s"),
                 f"minimal frame {ms('minimal', 'cpu_to_frame_s')}", f"{ratio('cpu_to_frame_s', 'minimal'):.2f}x",
                 "-", "info", self.runs)
        self.row("Start-up: the same against the minimal frame with one radio button", 
                 f"{ms('corvane', 'drawn_s')}, CPU {ms('corvane', 'cpu_to_frame_s')}",
                 f"with radio button {ms('radio', 'drawn_s')}, CPU {ms('radio', 'cpu_to_frame_s')}",
                 f"{ratio('drawn_s', 'radio'):.2f}x, CPU {ratio('cpu_to_frame_s', 'radio'):.2f}x", "-", "info",
                 self.runs)
        more = extra("minimal")
        self.row("Start-up: peak resident memory", mem("corvane"), f"minimal frame {mem('minimal')}",
                 f"{more:+.1f} MiB", f"<= +{GOAL_STARTUP_EXTRA_MIB:.0f} MiB",
                 verdict(more <= GOAL_STARTUP_EXTRA_MIB), self.runs)
        self.row("Start-up: peak resident memory against the minimal frame with one radio button", mem("corvane"),
                 f"with radio button {mem('radio')}", f"{extra('radio'):+.1f} MiB", "-", "info", self.runs)

    # --- bring-up -----------------------------------------------------------
    def bringup(self):
        log(f"bring-up: {self.runs} runs against the simulator and the local TLS site")
        got = run_json_lines([self.path("bench_bringup"), str(self.runs)], timeout=300)
        first = [r["first_fetch_ms"] for r in got if "first_fetch_ms" in r]
        runs = [r for r in got if "bringup_ms" in r]
        self.raw["bringup"] = got
        bringup = median([r["bringup_ms"] for r in runs])
        lines = median([r["lines"] for r in runs])
        self.row("Bring-up: port open to connected (latest-version fetch included)",
                 f"{bringup:.0f} ms ({lines:.0f} lines; fetch {median([r['fetch_ms'] for r in runs]):.0f} ms; "
                 f"the process's first fetch {first[0] if first else float('nan'):.0f} ms)",
                 f"polling every 10 ms: {BRINGUP_BEFORE_MS:.0f} ms", f"{bringup / BRINGUP_BEFORE_MS:.2f}x",
                 f"<= {BRINGUP_BEFORE_MS:.0f} ms", verdict(bringup <= BRINGUP_BEFORE_MS), len(runs))

    # --- indication to screen -----------------------------------------------
    def indication(self, runs=3, count=500, pace_ms=30):
        log(f"indication to screen: {runs} runs of {count} indications, one every {pace_ms} ms")
        results = []
        for _ in range(runs):
            got = run_json_lines([self.path("bench_indication"), str(count), str(pace_ms)], timeout=120)[0]
            # A value the window had not yet taken in when a newer one of its kind came is coalesced.
            if got["matched"] + got["coalesced"] != count or got["wrong"] != 0:
                raise RuntimeError(f"bench_indication: indications lost or shown wrong: {got}")
            results.append(got)
        self.raw["indication"] = results
        p50 = median([r["p50_ms"] for r in results])
        p99 = median([r["p99_ms"] for r in results])
        coalesced = median([r["coalesced"] for r in results])
        self.row(f"Indication to screen (ST/AC, {count} per run, every {pace_ms} ms): p50", f"{p50:.2f} ms "
                 f"({coalesced:.0f} of {count} coalesced)", "-", "-", "-", "info", runs)
        self.row(f"Indication to screen: p99 (max {median([r['max_ms'] for r in results]):.1f} ms)",
                 f"{p99:.2f} ms", "-", "-", f"< {GOAL_INDICATION_P99_MS:.0f} ms",
                 verdict(p99 < GOAL_INDICATION_P99_MS), runs)
        m = {k: median([r[k] for r in results]) for k in results[0] if k.endswith("_ms")}
        self.row("Indication to screen, where it goes: p50 / p99",
                 f"the link's wait, read and parse {m['read_p50_ms']:.2f} / {m['read_p99_ms']:.2f} ms; "
                 f"post and window {m['show_p50_ms']:.2f} / {m['show_p99_ms']:.2f} ms "
                 f"(in the window's handler {m['handler_p50_ms']:.2f} / {m['handler_p99_ms']:.2f} ms)",
                 "-", "-", "-", "info", runs)

    # --- burst --------------------------------------------------------------
    def burst(self, runs=3):
        log(f"burst: {runs} runs of {BURST} AC lines written at once, in the window; then through the real corvane")
        results = []
        for _ in range(runs):
            got = run_json_lines([self.path("bench_indication"), "--burst", str(BURST)], timeout=300)[0]
            if got["handled"] != BURST or not got["in_order"]:
                raise RuntimeError(f"bench_indication --burst: lines lost or out of order: {got}")
            results.append(got)
        self.raw["burst"] = results
        handled = median([r["handled_ms"] for r in results]) / 1000.0
        shown = median([r["shown_ms"] for r in results]) / 1000.0
        updates = median([r["window_updates"] for r in results])
        last = all(r["shown_last"] for r in results)
        self.row(f"Burst of {BURST:,} AC written at once: all handled, in order (in-process, the window's path)",
                 f"{handled * 1000:.0f} ms", "polling every 10 ms: about 32 s", "-", f"< {GOAL_BURST_S:.0f} s",
                 verdict(handled < GOAL_BURST_S), runs)
        self.row("Burst: the window shows the last one",
                 f"{'yes' if last else 'NO'}, at {shown * 1000:.0f} ms, after {updates:.0f} codec updates "
                 f"of the window for {BURST:,} indications", "-", "-", f"< {GOAL_BURST_S:.0f} s",
                 verdict(last and shown < GOAL_BURST_S), runs)
        self.burst_through_binary(runs)

    def burst_through_binary(self, runs):
        child, why = self.e2e_child("--burst-child", runs, timeout=300 * runs)
        if child is None:
            self.row("Burst and close through the shipped binary", why, "-", "-",
                     f"< {GOAL_CLOSE_IN_BURST_S:.0f} s", "not run", 0)
            return
        self.raw["burst_binary"] = child
        handled = median([r["handled_s"] for r in child])
        self.row(f"Burst of {BURST:,} AC through corvane: the simulator's write to the last line handled "
                 "(each traced, to a pipe)", f"{handled * 1000:.0f} ms", "-", "-", f"< {GOAL_BURST_S:.0f} s",
                 verdict(handled < GOAL_BURST_S and all(r["all_handled"] for r in child)), len(child))
        close = median([r["close_s"] for r in child])
        codes = sorted({r["exit"] for r in child})
        during = median([r["handled_before_close"] for r in child])
        self.row("Close during a burst: request to process end", f"{close * 1000:.0f} ms, exit code "
                 f"{', '.join(str(c) for c in codes)} ({during:.0f} of {BURST:,} lines handled when asked)", "-", "-",
                 f"< {GOAL_CLOSE_IN_BURST_S:.0f} s, code 0",
                 verdict(close < GOAL_CLOSE_IN_BURST_S and codes == [0]), len(child))

    def e2e_child(self, option, runs, timeout):
        """Runs this script again as `option`, which enters a mount namespace of
        its own for the end-to-end fake USB port. Returns (its JSON lines, None),
        or (None, why) where that environment cannot be made."""
        shim = os.path.join(self.build, "tests", "e2e", "libcorvane_pty_shim.so")
        for needed in (os.path.join(E2E_DIR, "fakeusb.py"), shim, self.path("corvane-dongle-sim")):
            if not os.path.exists(needed):
                return None, f"needs the e2e env ({needed} missing)"
        argv = [sys.executable, os.path.abspath(__file__), "--build", self.build, "--idle-seconds",
                str(self.idle_seconds), option, str(runs)]
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
        if done.returncode == 77:
            return None, "needs e2e env: " + done.stdout.strip()[-200:]
        if done.returncode != 0:
            raise RuntimeError(f"{option} failed: {done.stderr.strip()[-800:]}")
        return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")], None

    # --- idle ---------------------------------------------------------------
    @staticmethod
    def thread_rates(result):
        """{role: (wake-ups a second, CPU %)} of one idle run: "GUI" and "link", Corvane's
        own threads, and the toolkit's by name. A link thread without its name (a
        build from before it had one) is the other thread called corvane."""
        window = result["idle_window_s"]
        threads = sorted(((int(key.rsplit(" ", 1)[1]), key.rsplit(" ", 1)[0], values)
                          for key, values in result["per_thread"].items()))
        rates = {}
        gui_seen = False
        for _, name, (cpu_s, switches) in threads:  # the main thread has the lowest id
            if name == GUI_THREAD and not gui_seen:
                role, gui_seen = "GUI", True
            elif name in (GUI_THREAD, LINK_THREAD):
                role = "link"
            else:
                role = name
            wake, pct = rates.get(role, (0.0, 0.0))
            rates[role] = (wake + switches / window, pct + 100.0 * cpu_s / window)
        return rates

    @staticmethod
    def cpu_pct(results):
        return median([100.0 * r["cpu_run_s"] / r["idle_window_s"] for r in results])

    def idle_rows(self, label, results, goal_pct, own_goal=None, reference=None):
        """`reference`: (its description, its idle runs), shown beside the CPU figure."""
        pct = self.cpu_pct(results)
        tick_pct = median([100.0 * r["cpu_ticks_s"] / r["idle_window_s"] for r in results])
        per_minute = pct / 100.0 * 60.0
        wakeups = median([r["switches"] / r["idle_window_s"] for r in results])
        window = median([r["idle_window_s"] for r in results])
        ref_text, ratio_text = "-", "-"
        if reference:
            ref_pct = self.cpu_pct(reference[1])
            ref_text = f"{reference[0]} {ref_pct:.3f} %"
            ratio_text = f"{pct / ref_pct:.2f}x" if ref_pct > 0 else "-"
        self.row(f"Idle, {label}: CPU ({window:.0f} s window; utime+stime {tick_pct:.3f} %)",
                 f"{pct:.3f} % of a core ({per_minute * 1000:.0f} ms/min)", ref_text, ratio_text, f"< {goal_pct} %",
                 verdict(pct < goal_pct), len(results))
        self.row(f"Idle, {label}: wake-ups (context switches, all threads)", f"{wakeups:.1f} /s", "-", "-", "-",
                 "info", len(results))
        per_run = [self.thread_rates(r) for r in results]
        roles = sorted({role for rates in per_run for role in rates}, key=lambda r: (r not in ("GUI", "link"), r))
        each = {role: median([rates.get(role, (0.0, 0.0))[0] for rates in per_run]) for role in roles}
        own = median([sum(rates.get(role, (0.0, 0.0))[0] for role in ("GUI", "link")) for rates in per_run])
        self.row(f"Idle, {label}: wake-ups of Corvane's own threads (GUI + link), per thread",
                 f"{own:.2f} /s ({'; '.join(f'{role} {each[role]:.2f} /s' for role in roles)})", "-", "-",
                 f"<= {own_goal:g} /s" if own_goal is not None else "-",
                 verdict(own <= own_goal) if own_goal is not None else "info", len(results))

    def idle_absent(self, runs=2):
        log(f"idle, no dongle: {runs} runs of {self.idle_seconds:.0f} s each of corvane and of the reference, "
            "the minimal frame with a radio button and a thread that wakes once a second")
        results, reference = [], []
        for _ in range(runs):
            # Measured once the start's deferred work is done: GTK drops a scrolled area's pixel
            # cache 20 s after it was last drawn, a wake of the GUI thread that comes once.
            results.append(self.probe("Corvane", self.path("corvane"), settle=IDLE_SETTLE_S, idle=self.idle_seconds))
            # Without GL, as Corvane starts the toolkit.
            reference.append(self.probe("Minimal", self.path("bench_minimal_frame"), settle=IDLE_SETTLE_S,
                                        idle=self.idle_seconds, env=("GDK_GL=disable",),
                                        args=("--with-radio-button", "--with-ticking-thread")))
        self.raw["idle_absent"] = results
        self.raw["idle_absent_reference"] = reference
        self.idle_rows("no dongle", results, GOAL_IDLE_ABSENT_PCT, GOAL_IDLE_ABSENT_OWN_WAKEUPS,
                       reference=("minimal frame, ticking thread", reference))

    def idle_connected(self, runs=2):
        log(f"idle, connected through the fake USB port: {runs} runs of {self.idle_seconds:.0f} s")
        results, why = self.e2e_child("--connected-child", runs, timeout=120 + runs * (self.idle_seconds + 60))
        if results is None:
            self.row("Idle, connected: CPU and wake-ups", why, "-", "-", f"< {GOAL_IDLE_CONNECTED_PCT} %", "not run", 0)
            return
        self.raw["idle_connected"] = results
        self.idle_rows("connected", results, GOAL_IDLE_CONNECTED_PCT, GOAL_IDLE_OWN_WAKEUPS)

    # --- corvanectl -----------------------------------------------------------
    def ctl(self):
        runs = max(self.runs, 5) * 3
        log(f"corvanectl status without Corvane, through the fake USB port: {runs} runs")
        results, why = self.e2e_child("--ctl-child", runs, timeout=120 + runs * 10)
        figure = "corvanectl status, no Corvane running: exec to exit (open, bring-up of ten queries, close)"
        goal = f"< {GOAL_CTL_STATUS_MS:.0f} ms"
        if results is None:
            self.row(figure, why, "-", "-", goal, "not run", 0)
            return
        self.raw["ctl_status"] = results
        alone = [r for r in results if "status_s" in r]
        times = [r["status_s"] * 1000 for r in alone]
        med = median(times)
        self.row(figure, f"median {med:.1f} ms (min {min(times):.1f}, max {max(times):.1f})", "-", "-", goal,
                 verdict(med < GOAL_CTL_STATUS_MS and all(r["exit"] == 0 for r in alone)), len(alone))
        for key, what, goal_ms in (
                ("through_status_s", "corvanectl status --json through a running Corvane: exec to exit",
                 GOAL_CTL_THROUGH_STATUS_MS),
                ("through_set_s", "corvanectl set led on|off through a running Corvane: exec to exit (the dongle's OK)",
                 GOAL_CTL_THROUGH_SET_MS)):
            through = [r for r in results if key in r]
            times = [r[key] * 1000 for r in through]
            if not times:
                self.row(what, "no runs", "-", "-", f"< {goal_ms:.0f} ms", "not run", 0)
                continue
            med = median(times)
            self.row(what, f"median {med:.1f} ms (min {min(times):.1f}, max {max(times):.1f})", "-", "-",
                     f"< {goal_ms:.0f} ms", verdict(med < goal_ms and all(r["exit"] == 0 for r in through)),
                     len(through))
        watch = [r for r in results if "watch_wakeups_per_s" in r]
        if watch:
            rate = watch[0]["watch_wakeups_per_s"]
            self.row("corvanectl watch --waybar holding the dongle, nothing changing: wake-ups (all threads)",
                     f"{rate:.2f} /s over {watch[0]['window_s']:.0f} s", "-", "-", f"<= {GOAL_WATCH_WAKEUPS:.0f} /s",
                     verdict(rate <= GOAL_WATCH_WAKEUPS), 1)
            took = watch[0]["handover_s"]
            self.row("Corvane started while a standalone watch holds the dongle: first try to connected",
                     f"{took:.2f} s (start to connected {watch[0]['start_to_connected_s']:.2f} s)", "-", "-",
                     f"< {GOAL_HANDOVER_S:.0f} s", verdict(took < GOAL_HANDOVER_S), 1)

    # --- parser ---------------------------------------------------------------
    def parser(self):
        log("parser: Google Benchmark, 5 repetitions")
        done = subprocess.run([self.path("bench_parser"), "--benchmark_repetitions=5",
                               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600, check=True)
        report = json.loads(done.stdout)
        self.raw["parser"] = report["benchmarks"]
        for b in report["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            form = b["run_name"].split("/")[-1]
            self.row(f"Parser: {form}", f"{b['items_per_second'] / 1e6:.2f} M lines/s", "-", "-", "-", "info", 5)

    def table(self):
        head = ("Figure", "Corvane", "Reference", "Measured", "Goal", "Result", "Runs")
        lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
        for r in self.rows:
            lines.append("| " + " | ".join(str(c) for c in r) + " |")
        return "\n".join(lines)


STEPS = ("startup", "bringup", "indication", "burst", "idle_absent", "idle_connected", "ctl", "parser")


def context_switches(pid):
    """Voluntary and involuntary context switches of every thread of `pid` so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def enter_e2e_namespace(build):
    """The end-to-end harness's modules on the path, and this process in a private
    mount namespace for its fake USB port; ends with 77 where there is none."""
    sys.path.insert(0, E2E_DIR)
    os.environ.setdefault("CORVANE_E2E_BUILD_DIR", build)
    import fakeusb  # noqa: E402  (found only once the path is set)
    try:
        fakeusb.enter_private_namespace()
    except fakeusb.EnvironmentUnavailable as exc:
        print(str(exc))
        sys.exit(77)
    return fakeusb


def dongle_port(fakeusb):
    """A fake USB port with the dongle's ids, not plugged yet."""
    return fakeusb.FakeUsbPort(name="ttyACM7", serial="QTX748-0001", product="Brisco Bluetooth Audio",
                               manufacturer="Brisco")


def connected_child(build, runs, idle_seconds):
    """In a private mount namespace: the simulator behind the end-to-end fake
    USB port, and the real corvane (with the pty shim) measured while idle."""
    fakeusb = enter_e2e_namespace(build)
    import e2e_env  # noqa: E402  (found only once the path is set)
    from simulator import Simulator  # noqa: E402
    bench = Bench(build, 1, idle_seconds)
    # Only the shim: the same environment as the other figures otherwise.
    env = ["LD_PRELOAD=" + e2e_env.SHIM]
    for _ in range(runs):
        port = dongle_port(fakeusb)
        sim = Simulator()
        try:
            port.plug(sim.slave)
            log_file = os.path.join(build, "bench-connected.log")
            # Settle long enough for the first monitor pass and the whole bring-up.
            result = bench.probe("Corvane", bench.path("corvane"), settle=4.0, idle=idle_seconds, env=env,
                                 log_file=log_file)
            with open(log_file, errors="replace") as f:
                text = f.read()
            if "WrenStateMachine: handleMessage AC" not in text:
                raise RuntimeError("corvane did not connect to the simulator")
            print(json.dumps(result), flush=True)
        finally:
            sim.stop()
            port.remove()


def burst_child(build, runs):
    """In a private mount namespace: the real corvane (with the pty shim) connected
    to the simulator through the end-to-end fake USB port; per run, a burst
    handled to its end, then a close during a second burst."""
    fakeusb = enter_e2e_namespace(build)
    from app_process import AppProcess  # noqa: E402  (found only once the path is set)
    from simulator import Simulator  # noqa: E402
    handled_line = "WrenStateMachine: handleMessage "
    lines = [f"AC=06,C4,{rate:04X}" for rate in range(BURST)]
    commands = "".join(f"send {line}\n" for line in lines).encode()
    for _ in range(runs):
        port = dongle_port(fakeusb)
        sim = Simulator()
        app = None
        try:
            port.plug(sim.slave)
            app = AppProcess(os.environ["DISPLAY"])
            out = app.out
            out.wait_for(handled_line + "AC", 0, 30)
            sim.sync()
            time.sleep(0.5)  # the window takes in the bring-up
            mark = out.mark()
            written = time.monotonic()
            sim.proc.stdin.write(commands)
            sim.proc.stdin.flush()
            at = mark - 1
            for _ in lines:
                at = out.wait_for(lambda t: t.startswith(handled_line), at + 1, 120)
            handled = [t[len(handled_line):] for t in out.texts(mark, at + 1) if t.startswith(handled_line)]
            # The trace names each line's header only: the values' order is the in-process figure's.
            result = {"handled_s": out.time_of(at) - written, "all_handled": handled == ["AC"] * BURST}
            time.sleep(0.5)
            mark = out.mark()
            sim.proc.stdin.write(commands)
            sim.proc.stdin.flush()
            out.wait_for(handled_line + "AC", mark, 30)
            code, seconds = app.close_window(timeout=30)
            result.update(close_s=seconds, exit=code,
                          handled_before_close=len(out.find_all(lambda t: t.startswith(handled_line), mark)))
            print(json.dumps(result), flush=True)
        finally:
            if app is not None:
                app.stop()
            sim.stop()
            port.remove()


def ctl_child(build, runs):
    """In a private mount namespace: the simulator behind the end-to-end fake USB
    port, and the real corvanectl (with the pty shim) run `runs` times to its
    end, after one run that is not counted (the files it loads come into the
    cache). Then the same with a running Corvane (on the X display) that holds
    the dongle: `status --json` and `set led on|off` through it."""
    fakeusb = enter_e2e_namespace(build)
    import e2e_env  # noqa: E402  (found only once the path is set)
    from app_process import AppProcess  # noqa: E402
    from simulator import Simulator  # noqa: E402
    runtime_dir = tempfile.mkdtemp(prefix="corvanectl-bench-")
    env = dict(os.environ, LD_PRELOAD=e2e_env.SHIM, XDG_RUNTIME_DIR=runtime_dir)
    ctl = os.path.join(build, "corvanectl")
    port = dongle_port(fakeusb)
    sim = Simulator()
    app = None

    def timed(*args):
        began = time.monotonic()
        done = subprocess.run([ctl, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        took = time.monotonic() - began
        if done.returncode != 0:
            raise RuntimeError(f"corvanectl {' '.join(args)} ended with {done.returncode}: "
                               f"{done.stderr.decode()[-300:]}")
        return took, done.returncode

    try:
        port.plug(sim.slave)
        for run in range(runs + 1):
            took, code = timed("status")
            if run > 0:
                print(json.dumps({"status_s": took, "exit": code}), flush=True)
        if not os.environ.get("DISPLAY"):
            return
        # A status bar's watch, started first, holds the dongle: its wake-ups while nothing changes,
        # then Corvane started beside it, which it hands the dongle to.
        watch = subprocess.Popen([ctl, "watch", "--waybar"], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            watch.stdout.readline()
            time.sleep(2.0)  # the bring-up's posts are behind it
            window = 10.0
            before = context_switches(watch.pid)
            time.sleep(window)
            rate = (context_switches(watch.pid) - before) / window
            started = time.monotonic()
            app = AppProcess(os.environ["DISPLAY"], runtime_dir=runtime_dir)
            tried = app.out.wait_for(lambda text: text.startswith("monitor_port: try open"), 0, 30)
            connected = app.out.wait_for(lambda text: text.startswith("WrenStateMachine: handleMessage AC"), tried, 30)
            print(json.dumps({"watch_wakeups_per_s": rate, "window_s": window,
                              "handover_s": app.out.time_of(connected) - app.out.time_of(tried),
                              "start_to_connected_s": app.out.time_of(connected) - started}), flush=True)
        finally:
            watch.kill()
            watch.wait()
        # Until the window has shown the dongle (what Corvane answers is what its window shows).
        deadline = time.monotonic() + 30
        while subprocess.run([ctl, "status"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             timeout=30).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("corvanectl never saw the dongle through Corvane")
            time.sleep(0.05)
        for run in range(runs + 1):
            took, code = timed("status", "--json")
            if run > 0:
                print(json.dumps({"through_status_s": took, "exit": code}), flush=True)
        for run in range(runs + 1):
            took, code = timed("set", "led", "on" if run % 2 else "off")
            if run > 0:
                print(json.dumps({"through_set_s": took, "exit": code}), flush=True)
    finally:
        if app is not None:
            app.stop()
        sim.stop()
        port.remove()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-seconds", type=float, default=25.0)
    parser.add_argument("--raw", help="also write every run's numbers to this JSON file")
    parser.add_argument("--only", action="append", choices=STEPS,
                        help="run only this part (may be given more than once)")
    parser.add_argument("--connected-child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--burst-child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--ctl-child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.connected_child:
        connected_child(build, args.connected_child, args.idle_seconds)
        return
    if args.burst_child:
        burst_child(build, args.burst_child)
        return
    if args.ctl_child:
        ctl_child(build, args.ctl_child)
        return
    if not os.environ.get("DISPLAY"):
        sys.exit("run_bench.py: no X display; run it under xvfb-run (make bench does)")
    for name in ("corvane", "corvanectl", "bench_minimal_frame", "bench_launch_probe", "bench_bringup",
                 "bench_indication", "bench_parser"):
        if not os.path.exists(os.path.join(build, name)):
            sys.exit(f"run_bench.py: {name} not found in {build}; build the target corvane_bench first")

    started = time.monotonic()
    bench = Bench(build, args.runs, args.idle_seconds)
    for name in args.only or STEPS:
        step = getattr(bench, name)
        try:
            step()
        except (RuntimeError, subprocess.SubprocessError, OSError, KeyError, ValueError) as exc:
            bench.row(step.__name__, f"failed: {exc}", "-", "-", "-", "ERROR", 0)
    log(f"done in {time.monotonic() - started:.0f} s")
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump(bench.raw, f, indent=1)
    print(bench.table())
    if any(r[5] == "ERROR" for r in bench.rows):
        sys.exit(1)


if __name__ == "__main__":
    main()
