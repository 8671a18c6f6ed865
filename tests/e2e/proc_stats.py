"""Open file descriptors and memory of a running process, from /proc."""
import os
import time


def open_fds(pid):
    """{fd number: what it refers to} of the process."""
    base = f"/proc/{pid}/fd"
    result = {}
    for name in os.listdir(base):
        try:
            result[int(name)] = os.readlink(os.path.join(base, name))
        except OSError:
            pass  # closed meanwhile
    return result


def memory_kib(pid):
    """{"VmRSS": KiB, "VmHWM": KiB, ...} of the process."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key.startswith("Vm") and rest.strip().endswith("kB"):
                values[key] = int(rest.split()[0])
    return values


def settled_rss_kib(pid, stable_kib=64, interval=0.5, samples=3, timeout=15.0):
    """VmRSS once `samples` readings `interval` apart lie within `stable_kib` of
    each other, or the last reading after `timeout`: lets posted window updates
    and freed memory settle before a figure is taken."""
    readings = []
    deadline = time.monotonic() + timeout
    while True:
        readings.append(memory_kib(pid)["VmRSS"])
        recent = readings[-samples:]
        if len(recent) == samples and max(recent) - min(recent) <= stable_kib:
            return recent[-1]
        if time.monotonic() > deadline:
            return readings[-1]
        time.sleep(interval)


def wait_fd_count(pid, count, timeout=20.0, interval=0.2):
    """Polls until the process has `count` open descriptors; returns the last
    {fd: target} seen (equal in size to `count` unless the time ran out)."""
    deadline = time.monotonic() + timeout
    while True:
        fds = open_fds(pid)
        if len(fds) == count or time.monotonic() > deadline:
            return fds
        time.sleep(interval)
