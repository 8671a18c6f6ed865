#!/usr/bin/env python3
"""tools/win-deps.sh yields the libraries' prefix on standard output and nothing else.

The Makefile reads that output as a path. The build behind it is played by a stand-in that runs
the deb-src step the way the real build does; the step announces itself on standard output, as
it does on a machine that has no deb-src entry yet. Nothing is built or installed.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOLS = None

FAKE_BUILD = """#!/usr/bin/env bash
set -euo pipefail
prefix=$1
tools=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
echo run >>"$tools/build-runs"
"$tools/add-deb-src.sh"
echo "building into $prefix"
[ -n "${FAKE_BUILD_FAILS:-}" ] && exit 0
mkdir -p "$prefix"
touch "$prefix/.complete"
"""

NOISY_DEB_SRC = """#!/usr/bin/env bash
echo "Adding deb-src entries in /etc/apt/sources.list.d/corvane-deb-src.sources"
echo "Get:1 deb.example stable InRelease"
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class WinDepsPrefix(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="win-deps-test.")
        self.tools = os.path.join(self.dir, "tools")
        os.mkdir(self.tools)
        shutil.copy2(os.path.join(TOOLS, "win-deps.sh"), self.tools)
        write_script(os.path.join(self.tools, "win-deps-build.sh"), FAKE_BUILD)
        write_script(os.path.join(self.tools, "add-deb-src.sh"), NOISY_DEB_SRC)
        self.cache = os.path.join(self.dir, "empty cache")  # a space, as a home folder may have

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_wrapper(self, *args, **env):
        full_env = dict(os.environ, CORVANE_WIN_DEPS_CACHE=self.cache, **env)
        return subprocess.run([os.path.join(self.tools, "win-deps.sh"), *args],
                              capture_output=True, text=True, env=full_env, timeout=30)

    def build_runs(self):
        path = os.path.join(self.tools, "build-runs")
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return len(f.read().split())

    def assert_one_complete_prefix(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, f"standard output: {result.stdout!r}")
        self.assertTrue(os.path.isfile(os.path.join(lines[0], ".complete")), lines[0])
        return lines[0]

    def test_first_build_then_cache_yield_only_the_prefix(self):
        first = self.run_wrapper()
        prefix = self.assert_one_complete_prefix(first)
        self.assertIn("Adding deb-src entries", first.stderr)  # shown to the person, not lost
        self.assertEqual(self.build_runs(), 1)

        again = self.run_wrapper()
        self.assertEqual(self.assert_one_complete_prefix(again), prefix)
        self.assertEqual(self.build_runs(), 1, "a cached prefix is not built again")

        only = self.run_wrapper("--prefix")
        self.assertEqual(only.stdout, prefix + "\n")

    def test_prefix_names_the_build_scripts(self):
        before = self.run_wrapper("--prefix").stdout
        with open(os.path.join(self.tools, "win-deps-build.sh"), "a") as f:
            f.write("# changed\n")
        self.assertNotEqual(self.run_wrapper("--prefix").stdout, before)

    def test_build_that_does_not_complete_fails_with_nothing_on_stdout(self):
        result = self.run_wrapper(FAKE_BUILD_FAILS="1")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertIn("without completing", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    args, rest = parser.parse_known_args()
    TOOLS = os.path.abspath(args.tools)
    unittest.main(argv=[sys.argv[0], *rest])
