"""A real screen reader on the test program's display: Debian's Orca, headless.

Orca runs on the session bus of an `atspi.AccessibilityBus` (whose launcher
gives it the accessibility bus), with speech and braille output switched off
and its debug log on: each `SPEECH OUTPUT: '...'` line of that log is one
utterance Orca would speak, so no sound device or speech server is needed.

- Orca's `--replace` ends every other `orca` process of the same user, so it
  runs in a PID namespace of its own (`unshare --pid --fork --mount-proc
  --kill-child`): it sees, and can end, only itself, and it ends with the
  namespace's first process.
- Its settings, and everything else it writes, go to a directory of its own
  (HOME, XDG_*_HOME), so the machine's user settings never change what it says;
  GSettings are kept in memory.
- Orca writes its log through Python's buffered file, which would hold the
  lines back for kilobytes: the log's "file" is the far end of a pseudo-
  terminal, which Python writes line by line, and the test reads every line
  as it comes (and keeps them all for the record).
- It is ready once its log says its start-up is complete (or it has spoken).

`utterances_after(key presses)` gives what Orca says for each key: the lines
logged from the press until the log has been quiet for a moment.
"""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import tty

import e2e_env

ORCA = "/usr/bin/orca"
SPEECH_LINE = re.compile(r"SPEECH OUTPUT: '(.*)'(?:\s*\{.*\})?$")  # the text, without the voice that may follow
READY_LINE = re.compile(r"[Ss]tartup complete|SPEECH OUTPUT:")
READY_TIMEOUT = 60.0


class ScreenReaderUnavailable(Exception):
    """Orca is missing, or this machine cannot give it a PID namespace."""


class Orca:
    """Orca started on `bus` (atspi.AccessibilityBus) for the X display
    `display_name`; `stop()` ends it."""

    def __init__(self, bus, display_name, timeout=READY_TIMEOUT):
        if not os.access(ORCA, os.X_OK):
            raise ScreenReaderUnavailable(f"{ORCA} is missing (Debian package orca)")
        self.home = tempfile.mkdtemp(prefix="corvane-orca-")
        self._log = []
        self._log_lock = threading.Lock()
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        env = bus._env()
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   GSETTINGS_BACKEND="memory", LANG=env.get("LANG", "C.UTF-8"))
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(name, None)
        self.env = env
        argv = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                ORCA, "--replace", "-d", "speech", "-d", "braille", "--debug-file", os.ttyname(self._slave)]
        self.stderr_path = os.path.join(self.home, "orca-stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(e2e_env.orphan_proof(argv), env=env, stdin=subprocess.DEVNULL,
                                         stdout=err, stderr=err, start_new_session=True)
        try:
            self._wait_ready(timeout)
        except BaseException:
            self.stop()
            raise

    def words(self):
        """Orca's own words for the states it speaks, in the language it speaks:
        "checked", "not checked", "selected", "not selected" and "grayed" (the
        word for a control that cannot be used), by those English keys."""
        code = ("import json\nfrom orca import object_properties as o\n"
                "print(json.dumps({'checked': o.CHECK_BOX_INDICATORS_SPEECH[1],"
                " 'not checked': o.CHECK_BOX_INDICATORS_SPEECH[0],"
                " 'selected': o.RADIO_BUTTON_INDICATORS_SPEECH[1],"
                " 'not selected': o.RADIO_BUTTON_INDICATORS_SPEECH[0],"
                " 'grayed': o.STATE_INSENSITIVE_SPEECH}))")
        done = subprocess.run(["/usr/bin/python3", "-c", code], env=self.env, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"Orca's words could not be read: {done.stderr.strip()}")
        import json
        return json.loads(done.stdout)

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while not any(READY_LINE.search(line) for line in self._lines()):
            code = self.proc.poll()
            if code is not None:
                with open(self.stderr_path, errors="replace") as f:
                    tail = f.read()[-2000:]
                if "unshare" in tail and ("Operation not permitted" in tail or "Invalid argument" in tail):
                    raise ScreenReaderUnavailable(f"no PID namespace for Orca: {tail.strip()}")
                raise AssertionError(f"orca ended with code {code} before it spoke: {tail}")
            if time.monotonic() > deadline:
                tail = "\n".join(self._lines()[-15:])
                raise AssertionError(f"orca said nothing within {timeout} s; its log ends:\n{tail}")
            time.sleep(0.1)

    def _read_log(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # closed by stop()
                return
            if not chunk:
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            with self._log_lock:
                self._log.extend(line.decode("utf-8", "replace") for line in lines)

    def _lines(self):
        with self._log_lock:
            return list(self._log)

    def utterances(self):
        """Everything Orca has said so far, one utterance an entry."""
        return [m.group(1) for m in map(SPEECH_LINE.search, self._lines()) if m]

    def mark(self):
        return len(self.utterances())

    def wait_quiet(self, since, quiet=1.0, timeout=15.0, at_least_one=True):
        """What Orca said from utterance `since` on, once its log has been
        quiet for `quiet` seconds, that is, it has handled every event (and,
        with `at_least_one`, it has said something)."""
        deadline = time.monotonic() + timeout
        last_count, last_change = -1, time.monotonic()
        while True:
            lines = self._lines()
            said = [m.group(1) for m in map(SPEECH_LINE.search, lines) if m][since:]
            now = time.monotonic()
            if len(lines) != last_count:
                last_count, last_change = len(lines), now
            elif now - last_change >= quiet and (said or not at_least_one):
                return said
            if now > deadline:
                return said
            time.sleep(0.1)

    def save(self, path):
        """Keeps Orca's whole debug log (and its standard error) as `path`."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w") as f:
            f.writelines(line + "\n" for line in self._lines())
        if os.path.exists(self.stderr_path):
            shutil.copyfile(self.stderr_path, path + ".stderr")

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        for fd in (self._slave, self._master):
            try:
                os.close(fd)
            except OSError:
                pass
        self._slave = self._master = -1
        shutil.rmtree(self.home, ignore_errors=True)


def press_orca_key(display_name, keysym, times=1, window_id=None):
    """Presses `keysym` `times` times in quick succession while Orca's own
    modifier (Insert) is held down, as a user gives Orca a command."""
    from Xlib import X, XK, display as xdisplay
    from Xlib.ext import xtest
    d = xdisplay.Display(display_name)
    try:
        if window_id is not None:
            d.create_resource_object("window", window_id).set_input_focus(X.RevertToParent, X.CurrentTime)
        modifier = d.keysym_to_keycode(XK.string_to_keysym("Insert"))
        key = d.keysym_to_keycode(XK.string_to_keysym(keysym))
        if not (modifier and key):
            raise ValueError(f"no key for Insert or {keysym!r}")
        xtest.fake_input(d, X.KeyPress, modifier)
        d.sync()
        for _ in range(times):
            xtest.fake_input(d, X.KeyPress, key)
            xtest.fake_input(d, X.KeyRelease, key)
            d.sync()
            time.sleep(0.1)
        xtest.fake_input(d, X.KeyRelease, modifier)
        d.sync()
    finally:
        d.close()
