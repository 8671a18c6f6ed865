"""End-to-end: the shipped build/corvane's link waits on the port. Connected
and idle, its thread sleeps in the wait; a port that hangs up costs it no CPU
time (it does not spin on the dead descriptor); a burst of indications is
handled line by line and in order; and closing the window during a burst ends
the process with code 0. The link thread's figures are read per thread from
/proc (it is the thread named corvane-link)."""
import e2e_env
import proc_stats
from harness import CLOSE_PORT, RESET, RESET_BYPASS, SLEEP, WAIT, E2ECase, handled, record, record_text

LINK_THREAD = "corvane-link"
WINDOW_SECONDS = 3.0
BURST = 3000


def burst_lines(count):
    """`count` codec indications, each with a rate of its own."""
    return [f"AC=06,C4,{rate:04X}" for rate in range(count)]


class LinkWaitTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.plug()
        self.out = self.start_app()
        self.expect_bring_up()
        self.link = proc_stats.thread_named(self.app.pid, LINK_THREAD)

    def send_all(self, lines):
        """Gives the simulator every line in one write of its commands."""
        self.sim.proc.stdin.write("".join(f"send {line}\n" for line in lines).encode())
        self.sim.proc.stdin.flush()

    def wait_handled(self, header, count, start):
        """Index of the `count`-th handled `header` line from `start` on."""
        at = start - 1
        for _ in range(count):
            at = self.out.wait_for(handled(header), at + 1)
        return at

    def test_connected_and_idle_the_link_thread_sleeps_in_its_wait(self):
        # The window's share of the bring-up settles first; the link has nothing to read.
        self.sim.sync()
        mark = self.out.mark()
        cpu, switches = proc_stats.thread_costs_over(self.app.pid, self.link, WINDOW_SECONDS)
        record_text(f"link thread connected and idle, {WINDOW_SECONDS:.0f} s: {switches} context switches, "
                    f"CPU {cpu * 1000:.2f} ms")
        # Polling every 10 ms would wake it about 300 times; one wake-up a second at most is the goal.
        self.assertLessEqual(switches, WINDOW_SECONDS, f"the link thread woke {switches} times (CPU {cpu:.4f} s)")
        self.assertEqual(self.link_texts(mark, None), [], "the idle link wrote lines")

    def test_a_hung_up_port_costs_the_link_thread_no_cpu(self):
        # The dongle's end closes while the port stays listed, as a wedged device may do.
        mark = self.out.mark()
        self.sim.unplug()
        reset, _, _, _ = self.expect_in_order([RESET, CLOSE_PORT, RESET_BYPASS, SLEEP], mark)
        cpu, switches = proc_stats.thread_costs_over(self.app.pid, self.link, WINDOW_SECONDS)
        passes = len(self.out.find_all(SLEEP, reset))
        record(f"link thread with a hung-up port: CPU in {WINDOW_SECONDS:.0f} s ({passes} passes)", cpu)
        # A thread spinning on the dead descriptor would take most of a core; the passes
        # that try the listed port once a second take a few milliseconds.
        self.assertLess(cpu, 0.1 * WINDOW_SECONDS, f"the link thread ran {cpu:.3f} s, {switches} switches")
        self.assertGreaterEqual(len(self.out.find_all(RESET_BYPASS, reset)), 2, "the link went on with its passes")

    def test_a_burst_is_handled_line_by_line_in_order(self):
        lines = [line for pair in zip(burst_lines(BURST // 2), ["LA=01", "LA=02"] * (BURST // 4)) for line in pair]
        mark = self.out.mark()
        self.send_all(lines)
        first = self.out.wait_for(handled("AC"), mark)
        last = self.wait_handled("LA", BURST // 2, mark)
        headers = [t.rsplit(" ", 1)[1] for t in self.out.texts(mark, last + 1) if t.startswith(handled(""))]
        self.assertEqual(headers, [line[:2] for line in lines])
        self.assertEqual(self.out.find_all(RESET, mark, last), [], "a reset during the burst")
        record(f"burst of {BURST}: first to last handled", self.out.time_of(last) - self.out.time_of(first))

    def test_closing_the_window_during_a_burst_exits_with_code_0(self):
        mark = self.out.mark()
        self.send_all(burst_lines(BURST))
        self.out.wait_for(handled("AC"), mark)
        code, seconds = self.app.close_window(timeout=WAIT)
        handled_before = len(self.out.find_all(handled("AC"), mark))
        record(f"close request to process exit (during a burst, {handled_before} of {BURST} handled)", seconds)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    e2e_env.main()
