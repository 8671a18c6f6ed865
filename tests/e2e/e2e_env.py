"""Locations and the entry point shared by the end-to-end test programs.

The test programs are run by ctest, which passes the build's locations in the
environment (see CMakeLists.txt); run by hand they fall back to ./build.
"""
import os
import sys
import unittest

import fakeusb

SKIP_EXIT_CODE = 77  # ctest SKIP_RETURN_CODE

_HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("CORVANE_E2E_BUILD_DIR") or os.path.join(_HERE, "..", "..", "build")
SHIM = os.environ.get("CORVANE_E2E_SHIM") or os.path.join(BUILD_DIR, "tests", "e2e", "libcorvane_pty_shim.so")
SP_PROBE = os.environ.get("CORVANE_E2E_SP_PROBE") or os.path.join(BUILD_DIR, "tests", "e2e", "corvane_e2e_sp_probe")
ACTIVATION_TOKEN = (os.environ.get("CORVANE_E2E_ACTIVATION_TOKEN")
                    or os.path.join(BUILD_DIR, "tests", "e2e", "corvane_e2e_activation_token"))
ARTIFACTS = os.environ.get("CORVANE_E2E_ARTIFACTS") or os.path.join(BUILD_DIR, "test-artifacts", "e2e")
APP = os.environ.get("CORVANE_E2E_APP") or os.path.join(BUILD_DIR, "corvane")
SIMULATOR = os.environ.get("CORVANE_E2E_SIMULATOR") or os.path.join(BUILD_DIR, "corvane-dongle-sim")


def preload_with_shim(binary):
    """LD_PRELOAD for `binary` with the pty shim. A sanitizer build must have its
    runtime loaded first, so a sanitizer runtime the binary links comes before it."""
    import subprocess
    preload = []
    try:
        ldd = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.SubprocessError):
        ldd = ""
    for line in ldd.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and parts[0].startswith(("libasan.so", "libtsan.so")):
            preload.append(parts[2])
    return ":".join(preload + [SHIM])


def orphan_proof(argv):
    """`argv` run so that it is killed when the test program dies, whatever the
    cause: the mount namespace lives as long as any process in it."""
    return ["setpriv", "--pdeathsig", "KILL", "--", *argv]


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def main(prepare=None, finish=None):
    """Enters the private mount namespace, then runs the unittest program.

    Where the fake USB port cannot be built (not root, no mount namespaces) the
    program reports why and exits with the skip code; under CI it fails.
    `prepare`, when given, runs next, still before any test; it may raise
    fakeusb.EnvironmentUnavailable too. `finish`, when given, runs after the
    tests and returns False to fail the program."""
    try:
        fakeusb.enter_private_namespace()
        if prepare:
            prepare()
    except fakeusb.EnvironmentUnavailable as exc:
        if in_ci():
            print(f"FAILED: end-to-end tests must run in CI, but {exc}", flush=True)
            sys.exit(1)
        print(f"SKIPPED: end-to-end tests not run here: {exc}", flush=True)
        sys.exit(SKIP_EXIT_CODE)
    if finish is None:
        unittest.main(module="__main__")
    program = unittest.main(module="__main__", exit=False)
    passed = program.result.wasSuccessful()
    sys.exit(0 if finish() and passed else 1)
