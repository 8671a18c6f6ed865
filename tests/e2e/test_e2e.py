"""End-to-end: the shipped build/corvane, unmodified, against the dongle simulator
on a fake USB port, judged by its standard output."""
import statistics
import time

import e2e_env
import proc_stats
import xdisplay
from harness import (BRING_UP, CLOSE_PORT, GOT_MSGS, LISTED_LINE, NOTHING_LISTED, RESET, RESET_BYPASS, SEND_LINE,
                     SLEEP, TRY_OPEN, WAIT, E2ECase, display, handled, record, send)

IDLE_PASS = [NOTHING_LISTED, RESET, RESET_BYPASS, SLEEP]
# Passes without a dongle, one a second: counted over RHYTHM_WINDOW seconds after the first
# pass's end. Five come in time, six when the first line arrived late; four leave room for a
# loaded machine (passes of up to 1.5 s), seven for a first line that came very late. A doubled
# pause gives two or three, a skipped one thousands.
RHYTHM_WINDOW = 6.0
MIN_PASSES, MAX_PASSES = 4, 7


class NoDongleTest(E2ECase):
    def test_once_a_second_an_empty_list_and_a_reset_that_closes_nothing(self):
        out = self.start_app()
        fourth_sleep = out.wait_for(SLEEP, out.wait_for(SLEEP, out.wait_for(SLEEP, out.wait_for(SLEEP) + 1) + 1) + 1)
        passes = self.passes(0, fourth_sleep + 1)
        self.assertEqual(len(passes), 4)
        self.assertEqual(passes[0][-len(IDLE_PASS):], IDLE_PASS)
        for later in passes[1:]:
            self.assertEqual(later, IDLE_PASS)
        self.assertEqual(out.find_all(CLOSE_PORT), [])
        self.assertEqual(out.find_all(lambda t: t.startswith("monitor_port:")), [])

    def test_the_window_loads_no_gl_driver(self):
        """Nothing in the window draws with OpenGL; GTK left to set it up loads
        the system's GL driver (under Xvfb Mesa's software one and LLVM, tens of
        MiB) and keeps it resident all session. It does so as the first GTK
        program on a display, which the test makes Corvane be."""
        xdisplay.forget_toolkit_visuals(display())
        out = self.start_app()
        out.wait_for(SLEEP)
        self.assertEqual(proc_stats.mapped_gl_libraries(self.app.pid), [])

    def test_passes_come_about_one_second_apart(self):
        """The pause at the end of each pass, seen in the arrival times of the
        passes' last lines: a pass that skips it spins, one that pauses twice
        halves the rhythm. A loaded machine only makes passes late, and a late
        line makes one interval short and the next long; so the passes are
        counted over a window and the intervals judged by their median."""
        out = self.start_app()
        first = out.wait_for(SLEEP)
        start = out.time_of(first)
        time.sleep(max(0.0, start + RHYTHM_WINDOW + 0.5 - time.monotonic()))
        ends = [i for i in out.find_all(SLEEP, first) if out.time_of(i) <= start + RHYTHM_WINDOW]
        intervals = [out.time_of(b) - out.time_of(a) for a, b in zip(ends, ends[1:])]
        shown = ", ".join(f"{t:.3f}" for t in intervals[:20]) + (" ..." if len(intervals) > 20 else "")
        passes = len(ends) - 1
        self.assertTrue(MIN_PASSES <= passes <= MAX_PASSES,
                        f"{passes} passes in {RHYTHM_WINDOW:.0f} s after the first (expected {MIN_PASSES} to "
                        f"{MAX_PASSES}); intervals in s: {shown}")
        median = statistics.median(intervals)
        self.assertTrue(0.9 <= median <= 1.5, f"median interval {median:.3f} s; intervals in s: {shown}")
        record("median interval between passes without a dongle", median)


class BringUpTest(E2ECase):
    def test_plug_in_while_running_opens_the_port_and_brings_the_dongle_up(self):
        out = self.start_app()
        out.wait_for(SLEEP)  # a pass without the dongle
        self.plug()
        opened, sends, handled_ac = self.expect_bring_up(out.mark())
        self.assertEqual(self.link_texts(0, opened + 1)[-2:], [LISTED_LINE, TRY_OPEN])
        self.assertEqual(len(out.find_all(LISTED_LINE, 0, opened)), 1)
        record("port open to AC query (plug-in while running)", out.time_of(sends["AC"]) - out.time_of(opened))
        # What the dongle itself received: the ten queries, in order, and nothing else.
        self.sim.log.wait_for("sim: <- BC:AC")
        received = [t.split("<- ", 1)[1] for t in self.sim.log.texts() if t.startswith("sim: <- ")]
        self.assertEqual(received, [f"BC:{h}" for h in BRING_UP])

    def test_dongle_present_at_start_is_opened_by_the_first_pass(self):
        self.plug()
        out = self.start_app()
        opened, sends, _ = self.expect_bring_up()
        self.assertEqual(self.link_texts(0, opened + 1), [LISTED_LINE, TRY_OPEN])
        record("port open to AC query (dongle present at start)", out.time_of(sends["AC"]) - out.time_of(opened))


class ConnectedTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.plug()
        self.out = self.start_app()
        self.opened, self.sends, self.connected = self.expect_bring_up()

    def test_source_state_indications_refresh_the_device_list_only_when_connected_or_streaming(self):
        entries = len(self.out.find_all(handled("FN"), self.sends["FN"], self.sends["FT"]))
        cases = [("ST=05", []), ("ST=04", [send("FN")]), ("ST=06", [send("FN")]), ("ST=01", [])]
        for line, expected_sends in cases:
            with self.subTest(indication=line):
                mark = self.out.mark()
                # LA changes nothing and sends nothing: once it is handled, every send
                # that the ST line caused is in the output before it.
                self.sim.command(f"send {line}")
                self.sim.command("send LA=00")
                st, la = self.expect_in_order([handled("ST"), handled("LA")], mark)
                sent = [self.out.text(i) for i in self.out.find_all(SEND_LINE, st, la)]
                self.assertEqual(sent, expected_sends)
                if expected_sends:  # let the refresh finish before the next case
                    # The simulator may answer the query before it sends LA=00: the
                    # answers come after the ST line, on either side of LA.
                    self.expect_in_order([handled("FN")] * entries, st)

    def test_closing_the_window_while_connected_exits_with_code_0(self):
        code, seconds = self.app.close_window(timeout=WAIT)
        record("close request to process exit (connected)", seconds)
        self.assertEqual(code, 0)


class ReconnectTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.plug()
        self.out = self.start_app()
        self.expect_bring_up()

    def test_line_starting_with_ff_resets_at_once_and_brings_the_dongle_up_again(self):
        mark = self.out.mark()
        self.sim.command("ffline")
        got, reset, close, bypass = self.expect_in_order([GOT_MSGS, RESET, CLOSE_PORT, RESET_BYPASS], mark)
        self.assertEqual(self.link_texts(got + 1, reset), [], "the reset comes at once")
        self.assertEqual(len(self.other_lines(got + 1, reset)), 1, "the parse error's text")
        opened, _, _ = self.expect_bring_up(bypass)
        self.assertEqual(self.link_texts(bypass + 1, opened + 1), [SLEEP, LISTED_LINE, TRY_OPEN])
        record("FF line to port reopened", self.out.time_of(opened) - self.out.time_of(got))

    def test_bare_crlf_ends_the_read_loop_and_reconnects_two_passes_later(self):
        mark = self.out.mark()
        self.sim.command("crlf")
        got = self.out.wait_for(GOT_MSGS, mark)
        opened, _, _ = self.expect_bring_up(got)
        self.assertEqual(self.link_texts(got + 1, opened + 1),
                         [SLEEP,
                          LISTED_LINE, RESET, CLOSE_PORT, RESET_BYPASS, SLEEP,
                          LISTED_LINE, TRY_OPEN])
        record("bare CR LF to port reopened", self.out.time_of(opened) - self.out.time_of(got))


class HotplugTest(E2ECase):
    def test_unplug_resets_at_once_and_replug_brings_the_dongle_up_again(self):
        self.plug()
        out = self.start_app()
        self.expect_bring_up()
        mark = out.mark()
        self.unplug()
        reset, close, bypass, sleep = self.expect_in_order([RESET, CLOSE_PORT, RESET_BYPASS, SLEEP], mark)
        self.assertEqual(len(self.other_lines(mark, reset)), 1, "the read error's text before the reset")
        two_idle = out.wait_for(SLEEP, out.wait_for(SLEEP, sleep + 1) + 1)
        self.assertEqual(self.passes(sleep + 1, two_idle + 1), [IDLE_PASS, IDLE_PASS])

        mark = out.mark()
        self.replug()
        opened, _, _ = self.expect_bring_up(mark)
        self.assertEqual(self.link_texts(mark, opened + 1)[-2:], [LISTED_LINE, TRY_OPEN])
        self.assertEqual(out.find_all(CLOSE_PORT, mark, opened), [])


if __name__ == "__main__":
    e2e_env.main()
