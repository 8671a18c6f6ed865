"""End-to-end: the shipped program's latest-firmware check through real HTTPS.

The program is not rebuilt: inside this test program's private namespaces its
site's host resolves to 127.0.0.1 and its cacert.pem is a throwaway CA, and a
TLS server with a certificate for that host plays the site (see fakesite.py).
The window's version panel is read over the accessibility bus.

Run with --host-network (before the unittest arguments) to stay in the host's
network namespace: the site then is the unresolvable default host, as in the
other end-to-end tests (only DefaultSiteTest makes sense there)."""
import ssl
import sys
import urllib.request

import atspi_probe
import e2e_env
import fakesite
from atspi_probe import first, name, role, showing
from harness import GOT_MSGS, RESET, SEND_LINE, TRY_OPEN, WAIT, E2ECase, display, handled, record

SIM_VERSION = "2.1.5b"
FIRMWARE = "2.1.5"  # the simulator's version without its variant letter
LATEST_REQUEST = fakesite.LATEST_REQUEST
CANT = "Cann't get the latest version"
SITE = fakesite.SITE_URL


class Anything:
    """Equal to any value: the link's target before any check has set one is
    the toolkit's business (wxWidgets takes the label for a missing target)."""

    def __eq__(self, other):
        return True

    def __repr__(self):
        return "anything"


# The version panel as the window shows it: (firmware label text, shown),
# (link text, shown, link target). The link starts hidden, its target unset.
START_LINK = ("New Firmware is available", False, Anything())
NEWER_LINK = (f"New Firmware is available {FIRMWARE} -> 2.1.6", True, f"{SITE}/support/QTX748_2.1.6.zip")
UNABLE_LINK = (f"Current firmware: {FIRMWARE}, check the latest.", False, f"{SITE}/Dongle/QTX748.html")
NEWER = (("", False), NEWER_LINK)
CURRENT = ((f"Firmware {FIRMWARE}", True), START_LINK)
# Unable leaves the label's visibility alone: shown (empty) at start, hidden
# once the dongle has gone away (the reconnect).
UNABLE_AT_START = (("", True), UNABLE_LINK)
UNABLE_AFTER_LOSS = (("", False), UNABLE_LINK)


def link_target(acc):
    try:
        return acc.get_hyperlink().get_uri(0) or ""
    except Exception:
        return None


def version_panel(root):
    """The label and the link that follow the program's own version label."""
    version = first(root, lambda a: role(a) == "label" and name(a).startswith("Version "))
    if version is None:
        return None
    after = atspi_probe.children(version.get_parent())[version.get_index_in_parent() + 1:]
    label = next((a for a in after if role(a) == "label"), None)
    link = next((a for a in after if "Hyperlink" in a.get_interfaces()), None)
    if label is None or link is None:
        return None
    return (name(label), showing(label)), (name(link), showing(link), link_target(link))


class SiteCase(E2ECase):
    """A dongle simulator and the local site, routed, nothing served yet."""

    def setUp(self):
        super().setUp()
        self.site = fakesite.FakeSite()
        self.addCleanup(self.site.remove)
        self.site.route()
        self.start_simulator("--version", SIM_VERSION)

    def expect_panel(self, expected):
        seen = []

        def matches(root):
            panel = version_panel(root)
            seen[:] = [panel]
            return panel if panel == expected else None
        try:
            atspi_probe.wait_for(self.app.pid, matches, WAIT, "version panel as expected")
        except AssertionError:
            self.fail(f"the version panel shows {seen[0] if seen else 'nothing'}, not {expected}")

    def bring_up(self, start=0):
        """Waits for one bring-up; returns the indices of the open trace, the
        handled VR reply, the AM query and the AC query."""
        out = self.app.out
        opened, sends, _ = self.expect_bring_up(start)
        vr = out.find_all(handled("VR"), opened, sends["AM"])[-1]
        return opened, vr, sends["AM"], sends["AC"]


class SiteRouteTest(SiteCase):
    def test_the_site_host_reaches_the_local_server_which_the_programs_bundle_trusts(self):
        self.site.serve(latest="2.1.6")
        context = ssl.create_default_context(cafile=fakesite.CA_BUNDLE)
        with urllib.request.urlopen(f"{SITE}/Dongle/QTX748/latest", context=context, timeout=WAIT) as answer:
            self.assertEqual(answer.read(), b"2.1.6\n")
        self.site.requests.wait_for(LATEST_REQUEST)


class LatestVersionTest(SiteCase):
    """Each case: the dongle is detected twice (plugged, then a line that makes
    the link reconnect); the site is asked anew each time, and a failed check
    traces once per detection, between the version reply and the next query."""

    CASES = [
        # case, how the site answers (None: nothing listens), whether the check fails, whether
        # the server sees the request, version panel after the first detection and after the second
        ("newer_version", dict(latest="2.1.6"), False, True, NEWER, NEWER),
        ("same_version", dict(latest=FIRMWARE), False, True, CURRENT, CURRENT),
        ("server_down", None, True, False, UNABLE_AT_START, UNABLE_AFTER_LOSS),
        ("silent_server", dict(behaviour="silent"), True, True, UNABLE_AT_START, UNABLE_AFTER_LOSS),
        ("certificate_for_another_host", dict(cert="good"), True, False, UNABLE_AT_START, UNABLE_AFTER_LOSS),
    ]

    def check(self, case, serve, fails, asked, panel, panel_again):
        if serve is not None:
            self.site.serve(**serve)
        atspi_probe.start(display())
        self.plug()
        out = self.start_app(accessible=True)
        opened, vr, am, ac = self.bring_up()
        record(f"port open to AC query (site: {case})", out.time_of(ac) - out.time_of(opened))
        record(f"VR reply handled to AM query, the fetch (site: {case})", out.time_of(am) - out.time_of(vr))
        self.assertEqual(len(out.find_all(CANT, vr, am)), 1 if fails else 0)
        self.expect_panel(panel)

        mark = out.mark()
        self.sim.command("ffline")
        self.expect_in_order([GOT_MSGS, RESET], mark)
        _, vr, am, _ = self.bring_up(mark)
        self.assertEqual(len(out.find_all(CANT, vr, am)), 1 if fails else 0)
        self.assertEqual(len(out.find_all(CANT)), 2 if fails else 0, "one trace per detection")
        if asked:  # the server's log is read on a thread of its own: it may trail behind
            requests = self.site.requests
            requests.wait_for(LATEST_REQUEST, requests.wait_for(LATEST_REQUEST) + 1)
        self.assertEqual(self.site.request_lines(), [LATEST_REQUEST] * 2 if asked else [])
        self.expect_panel(panel_again)

        code, _ = self.app.close_window(timeout=WAIT)
        self.assertEqual(code, 0)

    def test_the_bring_up_waits_for_the_sites_answer(self):
        self.site.serve(latest="2.1.6", gated=True)
        self.plug()
        out = self.start_app()
        opened = out.wait_for(TRY_OPEN)
        self.site.requests.wait_for(LATEST_REQUEST, 0, WAIT)
        vr = out.wait_for(handled("VR"), opened)
        # The answer is held (for well under the fetch's time-outs): nothing is sent meanwhile.
        self.assertEqual(out.find_all(SEND_LINE, vr), [])
        self.site.open_gate()
        self.bring_up()
        self.assertEqual(out.find_all(CANT), [], "the held answer came in time")


for _case in LatestVersionTest.CASES:
    setattr(LatestVersionTest, f"test_{_case[0]}", lambda self, c=_case: self.check(*c))


class DefaultSiteTest(E2ECase):
    def test_the_default_site_gives_unable_and_the_bring_up_completes(self):
        self.start_simulator("--version", SIM_VERSION)
        self.plug()
        out = self.start_app()
        opened, sends, _ = self.expect_bring_up()
        vr = out.find_all(handled("VR"), opened, sends["AM"])[-1]
        self.assertEqual(len(out.find_all(CANT, vr, sends["AM"])), 1)
        where = "host network" if HOST_NETWORK else "private network, no name server"
        record(f"port open to AC query (default site, {where})", out.time_of(sends["AC"]) - out.time_of(opened))
        record(f"VR reply handled to AM query, the fetch (default site, {where})",
               out.time_of(sends["AM"]) - out.time_of(vr))


HOST_NETWORK = "--host-network" in sys.argv

if __name__ == "__main__":
    if HOST_NETWORK:
        sys.argv.remove("--host-network")
    e2e_env.main(prepare=None if HOST_NETWORK else fakesite.enter_private_network)
