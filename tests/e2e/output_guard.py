"""Secrets that a test hands to the application and that must show up nowhere.

A canary is made at run time and only its digest is ever printed. `OutputTee`
copies this test program's own standard output and error (what ctest keeps as
the test's log) so that `finish()` can look for the canaries there too."""
import hashlib
import os
import secrets
import string
import sys
import threading

_ALPHABET = string.ascii_letters + string.digits
_canaries = []


def make_canary(length=16):
    """A fresh random text of `length` letters and digits, remembered for the
    final check of this program's own output."""
    canary = "".join(secrets.choice(_ALPHABET) for _ in range(length))
    _canaries.append(canary)
    return canary


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def leaks(data, canary):
    """Whether `data` (bytes or text) holds the canary, or either half of it."""
    if isinstance(data, str):
        data = data.encode("utf-8", "replace")
    raw = canary.encode()
    half = len(raw) // 2
    return any(part in data for part in (raw, raw[:half], raw[half:]))


class OutputTee:
    """Puts a pipe under file descriptors 1 and 2 and copies everything written
    to them through to the original ones, keeping a copy."""

    def __init__(self):
        self._copies = {}
        self._threads = []
        self._saved = {}
        for fd in (1, 2):
            read_end, write_end = os.pipe()
            self._saved[fd] = os.dup(fd)
            os.dup2(write_end, fd)
            os.close(write_end)
            self._copies[fd] = bytearray()
            thread = threading.Thread(target=self._pump, args=(read_end, self._saved[fd], self._copies[fd]),
                                      name=f"tee-{fd}", daemon=True)
            thread.start()
            self._threads.append(thread)

    @staticmethod
    def _pump(read_end, target, copy):
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            copy.extend(chunk)
            os.write(target, chunk)
        os.close(read_end)

    def stop(self, timeout=10.0):
        """Restores the original descriptors; returns everything copied."""
        sys.stdout.flush()
        sys.stderr.flush()
        for fd, saved in self._saved.items():
            os.dup2(saved, fd)  # drops this program's write end of the pipe: the pump sees its end
        for thread in self._threads:
            thread.join(timeout)  # a child still holding the pipe keeps it open: take what came
        return bytes(self._copies[1]) + bytes(self._copies[2])


_tee = None


def start_tee():
    global _tee
    _tee = OutputTee()


def finish():
    """After the tests: False when a canary appears in this program's output."""
    if _tee is None:
        return True
    output = _tee.stop()
    leaked = [digest(c) for c in _canaries if leaks(output, c)]
    if leaked:
        print(f"FAILED: canary keys (sha256 {', '.join(leaked)}) appear in the test program's own output",
              flush=True)
        return False
    print(f"checked the test program's own output for {len(_canaries)} canary key(s): none found", flush=True)
    return True
