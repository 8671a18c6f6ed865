"""End-to-end: closing the shipped program's window ends the process with code 0
in every phase of the link, without a crash or a sanitizer report. (The upgrade
under way is offered on Windows only; the window tests cover it in-process.)"""
import e2e_env
import fakesite
from harness import SLEEP, WAIT, E2ECase, handled, record, send

SANITIZER_REPORTS = ("runtime error", "AddressSanitizer", "ThreadSanitizer", "LeakSanitizer")


class ClosingTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.site = fakesite.FakeSite()
        self.addCleanup(self.site.remove)
        self.site.route()

    def close_and_check(self, phase):
        code, seconds = self.app.close_window(timeout=WAIT)
        record(f"close request to process exit ({phase})", seconds)
        self.assertEqual(code, 0)
        self.app.err.wait_closed(WAIT)
        reports = [t for t in self.app.err.texts() if any(r in t for r in SANITIZER_REPORTS)]
        self.assertEqual(reports, [], "a sanitizer report on standard error")

    def test_without_a_dongle(self):
        out = self.start_app()
        out.wait_for(SLEEP)
        self.close_and_check("no dongle")

    def test_during_the_bring_up_while_a_reply_is_late(self):
        self.start_simulator()
        self.sim.command("delay AM 5000")
        self.sim.sync()
        self.plug()
        out = self.start_app()
        asked = out.wait_for(send("AM"))
        self.assertEqual(out.find_all(handled("AM"), asked), [], "the AM reply is still on its way")
        self.close_and_check("bring-up, AM reply late")

    def test_while_connected(self):
        self.start_simulator()
        self.plug()
        self.start_app()
        self.expect_bring_up()
        self.close_and_check("connected, site routed")

    def test_while_the_latest_version_fetch_hangs(self):
        self.site.serve(behaviour="silent")
        self.start_simulator()
        self.plug()
        out = self.start_app()
        vr = out.wait_for(handled("VR"))
        self.site.requests.wait_for(fakesite.LATEST_REQUEST)
        self.assertEqual(out.find_all(send("AM"), vr), [], "the fetch is still under way")
        self.close_and_check("latest-version fetch under way")
        # The fetch's time-outs are a few seconds: whether the process ended
        # before the fetch did depends on the machine's load, so it is recorded.
        ended_first = not out.find_all(send("AM"), vr)
        with open(f"{e2e_env.ARTIFACTS}/measurements.txt", "a") as f:
            f.write(f"process ended while the fetch still hung: {'yes' if ended_first else 'no'}\n")


if __name__ == "__main__":
    e2e_env.main(prepare=fakesite.enter_private_network)
