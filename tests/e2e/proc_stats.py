"""Open file descriptors and memory of a running process, from /proc."""
import os
import re
import time

# What a toolkit that sets up OpenGL loads: the GL dispatch libraries, the
# driver (Mesa's under dri/) and, for a software renderer, its compiler.
GL_LIBRARY = re.compile(r"/(libGL|libGLX|libGLdispatch|libEGL|libglapi|libLLVM)[^/]*$|/dri/[^/]*$")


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


def mapped_gl_libraries(pid):
    """The paths of the GL libraries the process has mapped, sorted."""
    with open(f"/proc/{pid}/maps") as f:
        paths = {line.split(maxsplit=5)[5].strip() for line in f if len(line.split(maxsplit=5)) == 6}
    return sorted(p for p in paths if GL_LIBRARY.search(p))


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


def threads(pid):
    """{thread id: name} of the process's threads."""
    base = f"/proc/{pid}/task"
    result = {}
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                result[int(tid)] = f.read().strip()
        except OSError:
            pass  # ended meanwhile
    return result


def thread_named(pid, name):
    """The id of the process's one thread called `name`."""
    found = [tid for tid, n in threads(pid).items() if n == name]
    if len(found) != 1:
        raise AssertionError(f"process {pid} has {len(found)} threads named {name!r}: {threads(pid)}")
    return found[0]


def thread_counts(pid, tid):
    """(seconds the thread has run on a CPU, its context switches: voluntary
    and involuntary, i.e. its wake-ups and preemptions). The run time comes
    from schedstat, in nanoseconds, finer than the clock ticks of stat."""
    base = f"/proc/{pid}/task/{tid}"
    with open(os.path.join(base, "schedstat")) as f:
        run_ns = int(f.read().split()[0])
    switches = 0
    with open(os.path.join(base, "status")) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                switches += int(value)
    return run_ns / 1e9, switches


def thread_costs_over(pid, tid, seconds):
    """(CPU seconds, context switches) of one thread over `seconds` from now."""
    cpu0, switches0 = thread_counts(pid, tid)
    time.sleep(seconds)
    cpu1, switches1 = thread_counts(pid, tid)
    return cpu1 - cpu0, switches1 - switches0
