#!/usr/bin/python3
"""The Windows packages under Wine: the installer runs silently (/S), lays every file of the
package into Program Files with a Start-menu entry and an "Apps & features" entry, the installed
corvane.exe starts and closes with exit code 0, the installed corvanectl.exe beside it prints its
help on the console's output, and the uninstaller removes what was installed.
The portable zip holds the same files."""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_exe  # noqa: E402
import wine_run  # noqa: E402

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if p.is_file())


def registry_has(key, env):
    return subprocess.run(["wine", "reg", "query", key], env=env, capture_output=True).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--portable", required=True)
    parser.add_argument("--stage", required=True, help="the staged package tree the installer was made from")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    pathlib.Path(args.artifacts).mkdir(parents=True, exist_ok=True)
    packaged = files_under(args.stage)
    assert {"corvane.exe", "corvanectl.exe", "cacert.pem"} <= set(packaged), packaged

    with tempfile.TemporaryDirectory() as unpacked:
        zipfile.ZipFile(args.portable).extractall(unpacked)
        assert files_under(pathlib.Path(unpacked) / "Corvane") == packaged, "the portable zip differs from the package"

    wine_run.ensure_prefix(args.prefix)
    env = wine_run.wine_env(args.prefix)
    drive_c = pathlib.Path(args.prefix).resolve() / "drive_c"
    target = drive_c / "Program Files" / "Corvane"
    shortcut = drive_c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Corvane.lnk"
    if target.exists():
        shutil.rmtree(target)

    start = time.monotonic()
    subprocess.run(["wine", args.installer, "/S"], env=env, check=True, timeout=300)
    installed = files_under(target)
    assert installed == sorted(packaged + ["uninstall.exe"]), f"installed: {installed}"
    assert shortcut.exists(), "no Start-menu entry"
    assert registry_has(UNINSTALL_KEY, env), "no uninstall entry in the registry"
    print(f"silent install: {len(installed)} files in {time.monotonic() - start:.1f} s")

    test_exe.run_once("installed", target / "corvane.exe", "en_US.UTF-8", test_exe.status_text(None), args, env)
    ctl = subprocess.run(["wine", str(target / "corvanectl.exe"), "--help"], env=env, capture_output=True,
                         timeout=120)
    assert ctl.returncode == 0 and ctl.stdout.startswith(b"Usage: corvanectl"), (ctl.returncode, ctl.stdout[:200])
    print("installed corvanectl.exe: --help on standard output, exit 0")

    # The uninstaller copies itself away and runs from there: wait for what it removes to go.
    subprocess.run(["wine", str(target / "uninstall.exe"), "/S"], env=env, check=True, timeout=300)
    deadline = time.monotonic() + 120
    while (target.exists() or shortcut.exists() or registry_has(UNINSTALL_KEY, env)) and time.monotonic() < deadline:
        time.sleep(0.5)
    assert not target.exists(), f"left behind: {files_under(target)}"
    assert not shortcut.exists(), "the Start-menu entry is left behind"
    assert not registry_has(UNINSTALL_KEY, env), "the uninstall entry is left behind"
    print("uninstall: everything removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
