"""End-to-end: the shipped build/corvane started where no display can be
opened says why in one sentence on standard error and ends with code 1,
without the toolkit's complaints or a dialog it cannot open.

The program runs in a network namespace of its own with a private directory
of X sockets (fakesite.enter_private_network), so that no X server of the
machine answers for display :0. Cases: no display set at all; DISPLAY
naming a display that no server serves; an X server (Xvfb) that refuses the
program because it has not the server's cookie; WAYLAND_DISPLAY naming a
socket that is not there."""
import os
import select
import subprocess
import tempfile
import unittest

import e2e_env
import fakesite
import fakeusb
from app_process import AppProcess
from harness import WAIT
from xdisplay import end_process

SENTENCE = "Corvane cannot start: "


class CookieXServer:
    """An Xvfb that lets in only the holders of its cookie (MIT-MAGIC-COOKIE-1)."""

    def __init__(self):
        fakeusb.privatise_x_sockets()
        self.dir = tempfile.mkdtemp(prefix="corvane-e2e-xauth-")
        self.authority = os.path.join(self.dir, "server")
        subprocess.run(["xauth", "-f", self.authority, "add", ":0", ".", os.urandom(16).hex()], check=True,
                       capture_output=True, timeout=20)
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "Xvfb", "-displayfd",
                                          str(write_end), "-auth", self.authority, "-nolisten", "tcp", "-noreset"],
                                         pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = b""
            while not number.endswith(b"\n"):
                if not select.select([read_end], [], [], WAIT)[0]:
                    raise AssertionError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise AssertionError(f"Xvfb ended with code {self.proc.wait()}")
                number += chunk
        finally:
            os.close(read_end)
        self.name = f":{number.decode().strip()}"

    def stop(self):
        end_process(self.proc)
        subprocess.run(["rm", "-rf", self.dir], check=False)


class NoDisplayTest(unittest.TestCase):
    def start(self, stem, env):
        app = AppProcess("", env=env)
        self.addCleanup(app.save, stem)
        self.addCleanup(app.stop)
        try:
            code = app.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"{stem}: corvane still running {WAIT} s after its start")
        app.err.wait_closed(5)
        app.out.wait_closed(5)
        return code, app.err.texts(), app.out.texts()

    def test_says_why_in_one_sentence_and_ends_with_1(self):
        refusing = CookieXServer()
        self.addCleanup(refusing.stop)
        stranger = os.path.join(refusing.dir, "stranger")  # an authority file without the server's cookie
        open(stranger, "w").close()
        vacant = f":{int(refusing.name[1:]) + 1}"  # no server in this namespace has it
        cases = [
            ("no display set", {"DISPLAY": None, "GDK_BACKEND": None}, "neither WAYLAND_DISPLAY nor DISPLAY"),
            ("no server at the display", {"DISPLAY": vacant}, f"DISPLAY={vacant}"),
            ("the X server refuses the user", {"DISPLAY": refusing.name, "XAUTHORITY": stranger},
             f"DISPLAY={refusing.name}"),
            ("no Wayland socket", {"DISPLAY": None, "GDK_BACKEND": "wayland",
                                   "WAYLAND_DISPLAY": os.path.join(refusing.dir, "wayland-9")}, "WAYLAND_DISPLAY="),
        ]
        for name, env, named in cases:
            with self.subTest(name):
                code, err, out = self.start(f"no-display-{name.replace(' ', '-')}", env)
                self.assertEqual(code, 1, f"{name}: exit code; standard error {err}")
                self.assertEqual(len(err), 1, f"{name}: standard error is {err}")
                self.assertTrue(err[0].startswith(SENTENCE) and err[0].endswith("."), err)
                self.assertIn(named, err[0])
                self.assertEqual(out, [])


if __name__ == "__main__":
    e2e_env.main(prepare=fakesite.enter_private_network)
