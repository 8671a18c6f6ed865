"""The dongle simulator program as a child process, driven through its standard
input (see `corvane-dongle-sim --help`)."""
import itertools
import os
import re
import subprocess

import e2e_env
from lines import LineLog

SLAVE_LINE = re.compile(r"^/dev/pts/\d+$")


class Simulator:
    _tokens = itertools.count(1)

    def __init__(self, *options):
        self.proc = subprocess.Popen(e2e_env.orphan_proof([e2e_env.SIMULATOR, *options]), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = LineLog(self.proc.stdout, "simulator stdout")
        self.log = LineLog(self.proc.stderr, "simulator stderr")
        self.slave = self.out.text(self.out.wait_for(SLAVE_LINE))

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def sync(self, timeout=20.0):
        """Returns once every command given so far has been carried out."""
        token = f"e2e-sync-{next(self._tokens)}"
        mark = self.out.mark()
        self.command(f"echo {token}")
        self.out.wait_for(token, mark, timeout)

    def unplug(self):
        """Closes the pty master: the host's open port hangs up."""
        self.command("unplug")
        self.sync()

    def replug(self, timeout=20.0):
        """Opens a new pty; returns its slave path."""
        mark = self.out.mark()
        self.command("replug")
        self.slave = self.out.text(self.out.wait_for(SLAVE_LINE, mark, timeout))
        return self.slave

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.stdin.close()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.out.wait_closed(5)
        self.log.wait_closed(5)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass

    def save(self, stem):
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        with open(os.path.join(e2e_env.ARTIFACTS, stem + ".simulator.txt"), "w") as f:
            f.write(self.log.timed_text())
