"""The shipped build/corvanectl as a child process: the pty shim preloaded (its
port is the simulator's pty behind the fake USB port), a runtime directory of
its own, and a bound on how long it may run."""
import os
import subprocess
import tempfile

import e2e_env

CTL = os.environ.get("CORVANE_E2E_CTL") or os.path.join(e2e_env.BUILD_DIR, "corvanectl")


def ctl_env(runtime_dir=None):
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env.update(LD_PRELOAD=e2e_env.preload_with_shim(CTL), LANG="C.UTF-8",
               XDG_RUNTIME_DIR=runtime_dir or tempfile.mkdtemp(prefix="corvanectl-e2e-run-"))
    return env


def start_ctl(*args, runtime_dir=None):
    """corvanectl started with `args`; its standard input is a pipe."""
    return subprocess.Popen(e2e_env.orphan_proof([CTL, *args]), env=ctl_env(runtime_dir), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run_ctl(*args, stdin=b"", timeout=30, runtime_dir=None):
    """Runs corvanectl to its end; returns (exit code, stdout, stderr) as text.
    A run that outlasts `timeout` seconds is killed and fails the caller."""
    proc = start_ctl(*args, runtime_dir=runtime_dir)
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError(f"corvanectl {' '.join(args)} still ran after {timeout} s") from None
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
