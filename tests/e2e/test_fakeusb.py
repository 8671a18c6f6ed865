"""The fake USB port and the pty shim, checked through the real libserialport
(corvane_e2e_sp_probe), without the application."""
import ctypes
import errno
import os
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import e2e_env
import fakeusb


class Pty:
    """A pty whose master answers one "PING" line with `reply`."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)

    def answer_ping(self, reply, timeout=15.0):
        received = b""
        deadline = time.monotonic() + timeout
        while b"PING\r\n" not in received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no PING on the pty master, got {received!r}")
            if select.select([self.master], [], [], left)[0]:
                received += os.read(self.master, 256)
        os.write(self.master, reply)
        return received

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def probe(*args, shim=False, timeout=20, env_extra=None):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    if shim:
        env["LD_PRELOAD"] = e2e_env.preload_with_shim(e2e_env.SP_PROBE)
    env.update(env_extra or {})
    return subprocess.Popen([e2e_env.SP_PROBE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


def listed(timeout=20):
    out, err = probe("list").communicate(timeout=timeout)
    return [line for line in out.splitlines() if line]


class FakeUsbPortTest(unittest.TestCase):
    def setUp(self):
        self.port = fakeusb.FakeUsbPort()
        self.pty = Pty()
        self.port.plug(self.pty.slave_path)

    def tearDown(self):
        self.port.remove()
        self.pty.close()

    def test_listed_as_the_dongle_with_its_usb_attributes_and_nothing_else(self):
        self.assertEqual(listed(), ["name=/dev/ttyACM7 transport=usb vid=0a12 pid=4007 serial=QTX748-0001 "
                                    "product=Brisco Bluetooth Audio manufacturer=Brisco"])

    def test_open_needs_the_shim_and_then_carries_lines_both_ways(self):
        plain = probe("echo", "ttyACM7")
        out, err = plain.communicate(timeout=20)
        self.assertNotEqual(plain.returncode, 0, out)
        self.assertIn("sp_open failed", err)

        shimmed = probe("echo", "ttyACM7", shim=True)
        received = self.pty.answer_ping(b"PONG\r\n")
        out, err = shimmed.communicate(timeout=20)
        self.assertEqual(shimmed.returncode, 0, err)
        self.assertEqual(received, b"PING\r\n")
        self.assertEqual(out, "read=PONG\n")

    def test_the_shim_refuses_opens_as_the_system_would_while_its_fault_file_says_so(self):
        faults_dir = tempfile.mkdtemp(prefix="corvane-e2e-faults-")
        self.addCleanup(shutil.rmtree, faults_dir, True)
        faults = os.path.join(faults_dir, "open-faults")
        env = {"CORVANE_E2E_OPEN_FAULTS": faults}
        cases = [("/dev/ttyACM7 EACCES\n", os.strerror(errno.EACCES)),
                 ("/dev/ttyS0 EACCES\n/dev/ttyACM7 EBUSY\n", os.strerror(errno.EBUSY)),
                 ("/dev/ttyACM70 EIO\n", None),  # another port
                 ("", None)]
        for text, refusal in cases:
            with self.subTest(faults=text):
                with open(faults, "w") as f:
                    f.write(text)
                shimmed = probe("echo", "ttyACM7", shim=True, env_extra=env)
                if refusal is None:
                    self.pty.answer_ping(b"PONG\r\n")
                out, err = shimmed.communicate(timeout=20)
                if refusal is None:
                    self.assertEqual((shimmed.returncode, out), (0, "read=PONG\n"), err)
                else:
                    self.assertNotEqual(shimmed.returncode, 0, out)
                    self.assertIn(f"sp_open failed: {refusal}", err)

    def test_unplug_hides_the_port_and_replug_on_a_new_pty_restores_it(self):
        self.pty.close()
        self.port.unplug()
        self.assertEqual(listed(), [])
        self.assertFalse(os.path.ismount("/dev/ttyACM7"))

        self.pty = Pty()
        self.port.plug(self.pty.slave_path)
        self.assertEqual(len(listed()), 1)
        shimmed = probe("echo", "ttyACM7", shim=True)
        self.pty.answer_ping(b"AGAIN\r\n")
        out, err = shimmed.communicate(timeout=20)
        self.assertEqual((shimmed.returncode, out), (0, "read=AGAIN\n"), err)


class ShimTest(unittest.TestCase):
    """The shim's ioctl called directly: answers modem requests on a pty only."""

    def setUp(self):
        self.lib = ctypes.CDLL(e2e_env.SHIM, use_errno=True)
        self.lib.ioctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p]
        self.pty = Pty()
        self.addCleanup(self.pty.close)

    def call(self, fd, request, value=0):
        bits = ctypes.c_int(value)
        rc = self.lib.ioctl(fd, request, ctypes.byref(bits))
        return rc, (ctypes.get_errno() if rc else 0), bits.value

    def test_modem_requests(self):
        cases = [  # (descriptor, request, expected rc, expected errno)
            ("pty slave", termios.TIOCMGET, 0, 0),
            ("pty slave", termios.TIOCMBIS, 0, 0),
            ("pty slave", termios.TIOCMBIC, 0, 0),
            ("pty slave", termios.TIOCMSET, 0, 0),
            ("regular file", termios.TIOCMGET, -1, errno.ENOTTY),
            ("regular file", termios.TIOCMSET, -1, errno.ENOTTY),
        ]
        with open(__file__, "rb") as regular:
            fds = {"pty slave": self.pty.slave, "regular file": regular.fileno()}
            for name, request, rc, err in cases:
                with self.subTest(fd=name, request=hex(request)):
                    got_rc, got_err, bits = self.call(fds[name], request, termios.TIOCM_DTR)
                    self.assertEqual((got_rc, got_err), (rc, err))
                    if name == "pty slave" and request == termios.TIOCMGET:
                        want = termios.TIOCM_DSR | termios.TIOCM_CTS | termios.TIOCM_CAR
                        self.assertEqual(bits & want, want)

    def test_other_requests_reach_the_real_ioctl(self):
        os.write(self.pty.master, b"abc\n")  # a whole line: the pty is in canonical mode
        deadline = time.monotonic() + 10
        rc, err, waiting = self.call(self.pty.slave, termios.FIONREAD)
        while (rc, waiting) == (0, 0) and time.monotonic() < deadline:
            time.sleep(0.01)
            rc, err, waiting = self.call(self.pty.slave, termios.FIONREAD)
        self.assertEqual((rc, waiting), (0, 4))
        # The pty master is not a slave: its modem requests go to the kernel.
        self.assertEqual(self.call(self.pty.master, termios.TIOCMGET)[:2], (-1, errno.ENOTTY))


if __name__ == "__main__":
    e2e_env.main()
