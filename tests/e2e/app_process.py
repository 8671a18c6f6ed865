"""The shipped application as a child process: started with the pty shim
preloaded, its standard output read live, its window closed politely."""
import os
import shutil
import subprocess
import tempfile
import time

import e2e_env
from lines import LineLog
from xdisplay import WindowCloser

WINDOW_TITLE = "Corvane"


def thread_stacks(pid):
    """Every thread's stack of a running process, for the record of a hang."""
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=60)
        return done.stdout + done.stderr
    except (OSError, subprocess.TimeoutExpired) as exc:
        return f"no stacks: {exc}"


def private_runtime_dir():
    """A runtime directory of the caller's own ($XDG_RUNTIME_DIR): Corvane keeps
    its one-instance lock there, so each application gets one, and only
    applications given the same one meet as a running and a later start."""
    return tempfile.mkdtemp(prefix="corvane-e2e-run-")


class AppProcess:
    def __init__(self, display_name, accessible=False, env=None, runtime_dir=None):
        """With `accessible` the toolkit's accessibility bridge stays on, so that
        the window can be read over AT-SPI (a session bus must be running).
        `env`: extra environment entries, applied last; a value of None removes
        the entry (e.g. NO_AT_BRIDGE, for a reader on the accessibility bus).
        `runtime_dir`: the application's $XDG_RUNTIME_DIR, a fresh one when none
        is given."""
        env_extra = env or {}
        self._own_runtime_dir = runtime_dir is None  # removed by stop() when it is this application's own
        self.runtime_dir = runtime_dir or private_runtime_dir()
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LD_PRELOAD", "NO_AT_BRIDGE"):
            env.pop(name, None)
        env.update(DISPLAY=display_name, LD_PRELOAD=e2e_env.preload_with_shim(e2e_env.APP), LANG="C.UTF-8",
                   GDK_BACKEND="x11", XDG_RUNTIME_DIR=self.runtime_dir)
        if not accessible:
            env.update(NO_AT_BRIDGE="1")
        for name, value in env_extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.display_name = display_name
        self.proc = subprocess.Popen(e2e_env.orphan_proof([e2e_env.APP]), cwd=e2e_env.BUILD_DIR, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = LineLog(self.proc.stdout, "corvane stdout")
        self.err = LineLog(self.proc.stderr, "corvane stderr")
        self.exit_code = None
        self.seconds_to_exit = None
        self.stacks = None

    @property
    def pid(self):
        return self.proc.pid

    def close_window(self, timeout=20.0):
        """Sends WM_DELETE_WINDOW to the main window and waits for the process to
        end. Returns (exit code, seconds from the request to the end)."""
        closer = WindowCloser(self.display_name)
        try:
            win = closer.wait_for_window(self.pid, WINDOW_TITLE, timeout)
            if win is None:
                raise AssertionError(f"no mapped window titled {WINDOW_TITLE!r} of process {self.pid}")
            asked = time.monotonic()
            closer.request_close(win)
        finally:
            closer.close()
        try:
            self.exit_code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stacks = None if os.environ.get("E2E_NOSTACKS") else thread_stacks(self.pid)
            raise AssertionError(f"corvane still running {timeout} s after the close request "
                                 f"(its threads' stacks are kept with the test's output)") from None
        self.seconds_to_exit = time.monotonic() - asked
        return self.exit_code, self.seconds_to_exit

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.wait_closed(5)
        self.err.wait_closed(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self._own_runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def save(self, stem):
        """Keeps stdout (as received, and with arrival times) and stderr as test artefacts."""
        os.makedirs(e2e_env.ARTIFACTS, exist_ok=True)
        base = os.path.join(e2e_env.ARTIFACTS, stem)
        with open(base + ".stdout.txt", "wb") as f:
            f.write(self.out.raw_bytes())
        with open(base + ".stdout-timed.txt", "w") as f:
            f.write(self.out.timed_text())
        with open(base + ".stderr.txt", "wb") as f:
            f.write(self.err.raw_bytes())
        if self.stacks:
            with open(base + ".stacks.txt", "w") as f:
                f.write(self.stacks)
