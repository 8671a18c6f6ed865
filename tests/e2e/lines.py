"""Reads a child's output line by line on a thread, with arrival times, and lets
a test wait for lines without fixed sleeps."""
import re
import threading
import time


class LineLog:
    """Every line of one stream, each with its monotonic arrival time.

    A line is stored without its line end; a trailing CR (the protocol's own
    line end inside a trace) is dropped too, so "WrenInterface: send BC:VR"
    matches the trace of the VR query."""

    def __init__(self, stream, name):
        self.name = name
        self.started = time.monotonic()
        self._entries = []  # (time, text)
        self._raw = []
        self._closed = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), name=f"lines-{name}", daemon=True)
        self._thread.start()

    def _read(self, stream):
        try:
            for raw in iter(stream.readline, b""):
                now = time.monotonic()
                text = raw.decode("utf-8", "replace").rstrip("\n").rstrip("\r")
                with self._cond:
                    self._raw.append(raw)
                    self._entries.append((now, text))
                    self._cond.notify_all()
        finally:
            with self._cond:
                self._closed = True
                self._cond.notify_all()

    @staticmethod
    def _matcher(match):
        if callable(match):
            return match
        if isinstance(match, re.Pattern):
            return lambda text: match.search(text) is not None
        return lambda text: text == match

    def mark(self):
        """The index of the next line to arrive."""
        with self._cond:
            return len(self._entries)

    def wait_for(self, match, start=0, timeout=20.0):
        """Index of the first line at or after `start` that matches: a text
        (equal), a compiled regular expression (searched) or a predicate.
        Raises AssertionError with the lines seen when none comes in time."""
        test = self._matcher(match)
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(self._entries):
                    if test(self._entries[index][1]):
                        return index
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    break
                self._cond.wait(left)
        why = "stream closed" if self._closed else f"{timeout} s passed"
        tail = "\n  ".join(self.texts(max(start, len(self._entries) - 40)))
        raise AssertionError(f"{self.name}: no line matching {match!r} since line {start} ({why}); "
                             f"last lines:\n  {tail}")

    def wait_closed(self, timeout=20.0):
        with self._cond:
            return self._cond.wait_for(lambda: self._closed, timeout)

    def find_all(self, match, start=0, end=None):
        test = self._matcher(match)
        with self._cond:
            entries = self._entries[start:end]
        return [start + i for i, (_, text) in enumerate(entries) if test(text)]

    def texts(self, start=0, end=None):
        with self._cond:
            return [text for _, text in self._entries[start:end]]

    def text(self, index):
        with self._cond:
            return self._entries[index][1]

    def time_of(self, index):
        with self._cond:
            return self._entries[index][0]

    def raw_bytes(self):
        with self._cond:
            return b"".join(self._raw)

    def timed_text(self):
        """The whole stream, each line prefixed with seconds since the reader started."""
        with self._cond:
            return "".join(f"{t - self.started:9.3f}  {text}\n" for t, text in self._entries)
