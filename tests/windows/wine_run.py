#!/usr/bin/python3
"""Runs a cross-built Windows test program under Wine, with what it needs on the Linux side.

    wine_run.py --prefix DIR [--tls-site] [--serial-peer] -- PROGRAM.exe [ARGS...]

--prefix      the Wine prefix (made on first use; concurrent callers wait for it)
--tls-site    a stand-in for the maker's site (tests/firmware: make_test_certs.sh and
              tls_server.py) runs on 127.0.0.1; the program finds it in CORVANE_TLS_SITE:
              "<cert dir as a Windows path>;good=PORT;wronghost=PORT;..."
--serial-peer a pseudo-terminal appears to the program as a COM port (the prefix's
              dosdevices map COMn to the terminal), with a peer on its master end that echoes
              each line back; the line "PART" makes it send "XY" without a line end, and
              "HANGUP" makes it close the master, as an unplug does. CORVANE_SERIAL_PEER names
              the port ("COM42"). A second port, CORVANE_SILENT_PEER ("COM45"), has a peer that
              never reads: once the terminal's buffer is full, a write to it no longer ends.
              A third, CORVANE_FILE_PORT ("COM46"), leads to a file (see FilePort).
Exits with the program's exit code.
"""
import argparse
import fcntl
import os
import pathlib
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import tty

HERE = pathlib.Path(__file__).resolve().parent
FIRMWARE_TESTS = HERE.parent / "firmware"


def wine_env(prefix):
    env = dict(os.environ)
    env["WINEPREFIX"] = str(pathlib.Path(prefix).resolve())
    env.setdefault("WINEDEBUG", "-all")
    # No Mono or Gecko install prompt: Corvane needs neither.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env.pop("WINEARCH", None)
    return env


def ensure_prefix(prefix):
    """Makes the Wine prefix once (about 10 s), and starts its Wine server with Wine's own
    processes (services, device manager), which later programs then share."""
    make_prefix(prefix)
    start_server(prefix)


def start_server(prefix):
    """A Wine server that stays a minute after its last program, so that each test program
    starts in about a second instead of ten. It and Wine's own processes are started here with
    /dev/null as their output: started by a test program, they would keep its output pipe open
    and a reader waiting for its end would wait as long as they live."""
    env = wine_env(prefix)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p60"], env=env, check=False, **quiet)
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, check=False, timeout=300, **quiet)


def make_prefix(prefix):
    prefix = pathlib.Path(prefix).resolve()
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(str(prefix) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ready = prefix / ".corvane-ready"
        if ready.exists():
            return
        env = wine_env(prefix)
        env.pop("DISPLAY", None)  # no window for the set-up
        # wineboot's own exit code tells nothing (without 32-bit Wine it reports a failure to
        # start a 32-bit helper): the prefix's registry tells whether the prefix stands.
        subprocess.run(["wineboot", "--init"], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        subprocess.run(["wineserver", "--wait"], env=env, check=False, timeout=600)
        if not (prefix / "system.reg").exists():
            raise RuntimeError(f"wineboot did not make the Wine prefix {prefix}")
        ready.touch()


def locale_env(prefix, name):
    """What makes a Wine program run in the Unix locale `name` ("de_DE.UTF-8"): Wine takes
    the Windows user locale, and the charset of Unix paths, from the C library's locale, which
    must exist. They are compiled next to the prefix (localedef, from Debian's locales
    package) and found through LOCPATH, so that the machine's own locales stay untouched."""
    prefix = pathlib.Path(prefix).resolve()
    path = prefix.parent / (prefix.name + "-locales")
    path.mkdir(parents=True, exist_ok=True)
    with open(path / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (path / name / "LC_CTYPE").exists():
            language, charset = name.split(".")
            subprocess.run(["localedef", "-i", language, "-f", charset, str(path / name)], check=True,
                           stdout=subprocess.DEVNULL)
    return {"LOCPATH": str(path), "LANG": name, "LC_ALL": name}


def windows_path(path):
    """The Windows name of a Linux path (Wine's drive Z: is the root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class TlsSite:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-wine-tls-")
        subprocess.run(["/bin/bash", str(FIRMWARE_TESTS / "make_test_certs.sh"), self.dir], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = subprocess.Popen(["/usr/bin/python3", str(FIRMWARE_TESTS / "tls_server.py"), self.dir],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "ports":
            raise RuntimeError("TLS test server did not report its ports")
        self.ports = line[1:]

    def variable(self):
        return ";".join([windows_path(self.dir)] + self.ports)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class SerialPeer:
    """The far end of a COM port: echoes lines, sends a part line on "PART", hangs up on "HANGUP";
    or, when `silent`, holds the terminal open and reads nothing, as a device that stopped reading."""

    def __init__(self, prefix, number=42, silent=False):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.slave_name = os.ttyname(slave)
        os.close(slave)
        self.port = f"COM{number}"
        self.link = pathlib.Path(prefix) / "dosdevices" / f"com{number}"
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()
        self.link.symlink_to(self.slave_name)
        if not silent:
            threading.Thread(target=self._echo, daemon=True).start()

    def _echo(self):
        pending = b""
        while True:
            try:
                if not select.select([self.master], [], [], 0.5)[0]:
                    continue
                data = os.read(self.master, 4096)
            except OSError:
                continue  # no slave open yet (EIO): wait for the program to open the port
            if not data:
                continue
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                if line == b"HANGUP":
                    os.close(self.master)
                    return
                os.write(self.master, b"XY" if line == b"PART" else line + b"\r\n")

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass
        if self.link.is_symlink():
            self.link.unlink()


class FilePort:
    """A COM port that leads to a file. Windows' serial drivers refuse to open a port that
    another program has open; Wine refuses a second open only of a file or directory (of a
    terminal it refuses none). So a test plays a port that another program holds with this
    one: a handle without sharing holds it, and the next open fails as it does on Windows."""

    def __init__(self, prefix, number=46):
        self.dir = tempfile.mkdtemp(prefix="corvane-wine-port-")
        self.port = f"COM{number}"
        self.link = pathlib.Path(prefix) / "dosdevices" / f"com{number}"
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()
        target = pathlib.Path(self.dir) / "port"
        target.touch()
        self.link.symlink_to(target)

    def close(self):
        if self.link.is_symlink():
            self.link.unlink()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--tls-site", action="store_true")
    parser.add_argument("--serial-peer", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")

    ensure_prefix(args.prefix)
    env = wine_env(args.prefix)
    site = peer = silent = held = None
    try:
        if args.tls_site:
            site = TlsSite()
            env["CORVANE_TLS_SITE"] = site.variable()
        if args.serial_peer:
            # The Wine server opens the terminal, and as a session leader without one it takes
            # it as its controlling terminal: the hang-up sends it SIGHUP, on which it dumps its
            # objects to its standard error (/dev/null, see start_server).
            peer = SerialPeer(args.prefix)
            env["CORVANE_SERIAL_PEER"] = peer.port
            silent = SerialPeer(args.prefix, 45, silent=True)
            env["CORVANE_SILENT_PEER"] = silent.port
            held = FilePort(args.prefix)
            env["CORVANE_FILE_PORT"] = held.port
        return subprocess.run(["wine"] + command, env=env).returncode
    finally:
        if site:
            site.close()
        for end in (peer, silent, held):
            if end:
                end.close()


if __name__ == "__main__":
    sys.exit(main())
