"""The maker's web site, played on this machine for the shipped program.

The program fetches <site>/Dongle/QTX748/latest, where the site is its build
setting (https://www.brisco.example unless the build chose another), and
trusts only cacert.pem next to itself. Without rebuilding anything, inside the
test program's private namespaces:

- `enter_private_network()` gives the test program a network namespace of its
  own, holding only the loopback interface: port 443 on 127.0.0.1 is ours, and
  nothing else is reachable (name servers included). The X socket directory
  becomes private too (see there).
- `FakeSite.route()` binds a hosts file that maps the site's host to 127.0.0.1
  over /etc/hosts (name lookup consults "files" first, see nsswitch.conf), and
  the throwaway CA over <build>/cacert.pem.
- `FakeSite.serve()` runs the firmware tests' TLS server (tests/firmware/
  tls_server.py) on the site's port with a certificate for the host signed by
  that CA (tests/firmware/make_test_certs.sh).

The host sees none of it, and it all ends with the test program.
"""
import ctypes
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import urllib.parse

import e2e_env
import fakeusb
from lines import LineLog

SITE_URL = os.environ.get("CORVANE_E2E_SITE_URL") or "https://www.brisco.example"
FIRMWARE_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "firmware")
MAKE_CERTS = os.path.join(FIRMWARE_TESTS, "make_test_certs.sh")
TLS_SERVER = os.path.join(FIRMWARE_TESTS, "tls_server.py")
CA_BUNDLE = os.path.join(os.path.dirname(os.path.abspath(e2e_env.APP)), "cacert.pem")
HOSTS = "/etc/hosts"
LATEST_REQUEST = "request /Dongle/QTX748/latest"  # the server's log line of a latest-version fetch
X_SOCKET_DIR = "/tmp/.X11-unix"

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
_libc = ctypes.CDLL(None, use_errno=True)


def enter_private_network():
    """Moves this process into a network namespace of its own and brings its
    loopback interface up. Call before any thread is started, after
    fakeusb.enter_private_namespace().

    An X server listens on an abstract socket, which belongs to the network
    namespace, and on /tmp/.X11-unix/X<n>, which it unlinks and binds anew. A
    server started in here would find every display number free and take over
    the socket file of a host server of the same number (and a host server
    ours). So /tmp/.X11-unix becomes a directory of this namespace's own: our
    own X server (xdisplay.XServer) then lives entirely in here. A display
    taken over from outside (CORVANE_E2E_DISPLAY=inherit) is still reached
    through its socket file in the shared directory."""
    if _libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise fakeusb.EnvironmentUnavailable(f"cannot create a network namespace: {os.strerror(err)}")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh14x", b"lo", 0)
        flags = struct.unpack("16sh14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh14x", b"lo", flags | IFF_UP))
    if os.environ.get("CORVANE_E2E_DISPLAY") != "inherit":
        os.makedirs(X_SOCKET_DIR, mode=0o1777, exist_ok=True)
        fakeusb.mount("tmpfs", X_SOCKET_DIR, "tmpfs", fakeusb.MS_NOSUID, "mode=1777")


class FakeSite:
    def __init__(self, site_url=SITE_URL):
        url = urllib.parse.urlsplit(site_url)
        self.host = url.hostname
        self.port = url.port or 443
        self.dir = tempfile.mkdtemp(prefix="corvane-e2e-site-")
        made = subprocess.run(["/bin/bash", MAKE_CERTS, self.dir, self.host], capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError(f"make_test_certs.sh failed: {made.stderr}")
        self.ca = os.path.join(self.dir, "ca.pem")
        self.server = None
        self.requests = None
        self._bound = []

    # --- where the program looks ------------------------------------------
    def route(self):
        """The site's host resolves to 127.0.0.1 and the program's CA bundle is
        the throwaway CA, for every process started in this namespace from now."""
        if not os.path.isfile(CA_BUNDLE):
            raise RuntimeError(f"{CA_BUNDLE} is missing: build the target corvane_cacert")
        hosts = os.path.join(self.dir, "hosts")
        with open(HOSTS) as f:
            original = f.read()
        with open(hosts, "w") as f:
            f.write(original.rstrip("\n") + f"\n127.0.0.1 {self.host}\n")
        self._bind(hosts, HOSTS)
        self._bind(self.ca, CA_BUNDLE)
        addresses = {info[4][0] for info in socket.getaddrinfo(self.host, self.port, proto=socket.IPPROTO_TCP)}
        if addresses != {"127.0.0.1"}:
            raise RuntimeError(f"{self.host} resolves to {sorted(addresses)} through the hosts file, "
                               "not to 127.0.0.1 alone (is 'files' first for hosts in /etc/nsswitch.conf?)")

    def _bind(self, source, target):
        fakeusb.mount(source, target, None, fakeusb.MS_BIND)
        self._bound.append(target)

    def unroute(self):
        while self._bound:
            fakeusb.umount(self._bound.pop())

    # --- the server ----------------------------------------------------------
    def serve(self, cert="site", latest=None, behaviour="", gated=False, timeout=20.0):
        """Serves `cert` on 127.0.0.1 at the site's port. Every request's path
        arrives in `self.requests` as a line "request <path>". A gated server
        holds its answers until `open_gate()`."""
        self.stop()
        argv = ["/usr/bin/python3", TLS_SERVER, self.dir, "--serve", cert, "--port", str(self.port), "--log"]
        if latest is not None:
            argv += ["--latest", latest]
        if behaviour:
            argv += ["--behaviour", behaviour]
        if gated:
            argv += ["--gate"]
        self.server = subprocess.Popen(e2e_env.orphan_proof(argv),
                                       stdin=subprocess.PIPE if gated else subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.requests = LineLog(self.server.stdout, "site requests")
        self._errors = LineLog(self.server.stderr, "site stderr")
        self.requests.wait_for(f"ports {cert}={self.port}", 0, timeout)

    def open_gate(self):
        self.server.stdin.write(b"open\n")
        self.server.stdin.flush()

    def request_lines(self):
        return [t for t in self.requests.texts() if t.startswith("request ")] if self.requests else []

    def stop(self):
        if self.server is None:
            return
        self.server.kill()
        self.server.wait()
        self.requests.wait_closed(5)
        self._errors.wait_closed(5)
        for pipe in (self.server.stdin, self.server.stdout, self.server.stderr):
            if pipe:
                pipe.close()
        self.server = None

    def remove(self):
        self.stop()
        self.unroute()
        shutil.rmtree(self.dir, ignore_errors=True)
