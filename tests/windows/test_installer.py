#!/usr/bin/python3
"""The Windows packages under Wine, as a user meets them.

The portable zip holds the package's files. The installer, started in a German Windows locale,
shows its pages in German. Then an upgrade: an earlier version (this installer made again with
an earlier version number, a corvane.exe of its own and one file more) is installed silently;
while corvanectl.exe from it runs, the new installer (/S) stops with a non-zero exit code and
changes nothing; with Corvane running from it, the new installer (/S /AUTOSTART=1) asks Corvane
to quit (it ends with exit code 0), leaves exactly the new version's files, one "Apps & features"
entry with the new version, size and address, and a Run entry, and starts the new corvane.exe
again. The installed corvanectl.exe prints its help. Last the uninstaller (/S), with that
Corvane running: Corvane ends with exit code 0, and nothing is left in Program Files\\Corvane,
no uninstall entry, no Run entry, no Start-menu entry.
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_exe  # noqa: E402
import wine_run  # noqa: E402

UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\Corvane"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
EARLIER_VERSION = "0.9.0"
# The file the earlier version has and this one no longer ships: a catalogue in a folder of its own.
DROPPED_FILE = "locales/nl/LC_MESSAGES/messages.mo"
MUI_LANGUAGES = pathlib.Path("/usr/share/nsis/Contrib/Language files")


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if p.is_file())


def dirs_under(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if p.is_dir())


def registry_value(key, name, env):
    """The data of value `name` of `key` as `reg query` prints it; None when there is none."""
    out = subprocess.run(["wine", "reg", "query", key, "/v", name], env=env, capture_output=True)
    if out.returncode != 0:
        return None
    m = re.search(r"^\s*" + re.escape(name) + r"\s+REG_\w+\s+(.*?)\s*$",
                  out.stdout.decode("utf-8", "replace"), re.M | re.I)
    return m.group(1) if m else None


def registry_has(key, env):
    return subprocess.run(["wine", "reg", "query", key], env=env, capture_output=True).returncode == 0


def corvane_entries(env):
    out = subprocess.run(["wine", "reg", "query", UNINSTALL_ROOT], env=env, capture_output=True)
    return [line for line in out.stdout.decode("utf-8", "replace").splitlines() if "corvane" in line.lower()]


def mui_text(language, name):
    """A Modern UI text of NSIS's own language file, as the installer shows it."""
    raw = (MUI_LANGUAGES / f"{language}.nsh").read_bytes()
    text = raw.decode("utf-8-sig") if raw.startswith(b"\xef\xbb\xbf") else raw.decode("cp1252")
    m = re.search(r'^\s*\$\{LangFileString\}\s+' + name + r'\s+"(.*)"\s*$', text, re.M)
    assert m, f"no {name} in {language}.nsh"
    return m.group(1).replace("$(^NameDA)", "Corvane").replace("$(^Name)", "Corvane")


def check_german_pages(args, env):
    """The installer in a German Windows locale: its first page in German, without a prompt."""
    german_env = dict(env, **wine_run.locale_env(args.prefix, "de_DE.UTF-8"))
    setup = subprocess.Popen(["wine", args.installer], env=german_env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        code, texts = test_exe.probe(args, german_env, "dialog-texts", "Corvane", "60")
    finally:
        setup.kill()
        setup.wait()
    assert code == 0, "no installer window"
    lines = texts.splitlines()
    (pathlib.Path(args.artifacts) / "installer-de.txt").write_text(texts, encoding="utf-8")
    for name in ("MUI_TEXT_DIRECTORY_TITLE", "MUI_TEXT_DIRECTORY_SUBTITLE"):
        assert mui_text("German", name) in lines, f"{name}: {mui_text('German', name)!r} not in {lines}"
        assert mui_text("English", name) not in lines, f"{name} in English: {lines}"
    print(f"installer in de_DE: German pages ({lines[0]!r}, {mui_text('German', 'MUI_TEXT_DIRECTORY_TITLE')!r})")


def make_earlier_installer(args, work):
    """This installer with an earlier version number, its own corvane.exe (the same program
    with bytes appended, which Windows ignores) and one file more."""
    stage = work / "Corvane"
    shutil.copytree(args.stage, stage)
    with (stage / "corvane.exe").open("ab") as exe:
        exe.write(b"\0corvane " + EARLIER_VERSION.encode() + b"\0")
    dropped = stage / DROPPED_FILE
    dropped.parent.mkdir(parents=True)
    dropped.write_bytes(b"an earlier version's catalogue")
    out = work / f"Corvane-{EARLIER_VERSION}-setup.exe"
    start = time.monotonic()
    subprocess.run(["cmake", f"-DSTAGE={stage}", f"-DVERSION={EARLIER_VERSION}", f"-DOUTFILE={out}",
                    f"-DWORK={work / 'lists'}", f"-DMAKENSIS={args.makensis}", f"-DICON={args.icon}",
                    f"-DURL_INFO_ABOUT={args.url}", "-DCOMPRESSOR=zlib", "-P", args.make_installer],
                   check=True, stdout=subprocess.DEVNULL)
    print(f"earlier installer {EARLIER_VERSION} made in {time.monotonic() - start:.1f} s")
    return out, stage


def install(installer, env, *options):
    """Runs an installer silently; its output goes nowhere, since a Corvane it starts would
    hold the pipe of this test open (see wine_run.start_server)."""
    start = time.monotonic()
    code = subprocess.run(["wine", str(installer), "/S", *options], env=env, timeout=300,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return code, time.monotonic() - start


def snapshot(target):
    return {name: (target / name).stat().st_mtime_ns for name in files_under(target)}


class RunningProbe:
    """window_probe watch-exit on the window titled "Corvane": its program's path, then its exit code."""

    def __init__(self, args, env):
        self.out = tempfile.NamedTemporaryFile(prefix="corvane-watch-exit-")
        self.proc = subprocess.Popen(["wine", args.probe, "watch-exit", "Corvane", "120"], env=env,
                                     stdout=self.out, stderr=subprocess.DEVNULL)

    def field(self, name, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            m = re.search(r"^" + name + r"=(.*?)\r?$", pathlib.Path(self.out.name).read_text("utf-8", "replace"), re.M)
            if m:
                return m.group(1)
            time.sleep(0.1)
        return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--portable", required=True)
    parser.add_argument("--stage", required=True, help="the staged package tree the installer was made from")
    parser.add_argument("--make-installer", required=True, help="packaging/windows/make-installer.cmake")
    parser.add_argument("--makensis", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--url", required=True, help="the address the uninstall entry gives")
    parser.add_argument("--version", required=True, help="this installer's version")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    artifacts = pathlib.Path(args.artifacts)
    artifacts.mkdir(parents=True, exist_ok=True)
    stage = pathlib.Path(args.stage)
    packaged = files_under(stage)
    assert {"corvane.exe", "corvanectl.exe", "cacert.pem"} <= set(packaged), packaged

    with tempfile.TemporaryDirectory() as unpacked:
        zipfile.ZipFile(args.portable).extractall(unpacked)
        assert files_under(pathlib.Path(unpacked) / "Corvane") == packaged, "the portable zip differs from the package"

    wine_run.ensure_prefix(args.prefix)
    env = wine_run.wine_env(args.prefix)
    drive_c = pathlib.Path(args.prefix).resolve() / "drive_c"
    target = drive_c / "Program Files" / "Corvane"
    installed_exe = "C:\\Program Files\\Corvane\\corvane.exe"
    shortcut = drive_c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Corvane.lnk"
    if target.exists():
        shutil.rmtree(target)
    subprocess.run(["wine", "reg", "delete", UNINSTALL_KEY, "/f"], env=env, capture_output=True)
    subprocess.run(["wine", "reg", "delete", RUN_KEY, "/v", "Corvane", "/f"], env=env, capture_output=True)

    check_german_pages(args, env)

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-earlier-"))
    corvane = held = watch = None
    try:
        earlier, earlier_stage = make_earlier_installer(args, work)
        code, took = install(earlier, env)
        assert code == 0, f"the earlier installer ended with {code}"
        assert files_under(target) == sorted(files_under(earlier_stage) + ["uninstall.exe"]), files_under(target)
        assert registry_value(UNINSTALL_KEY, "DisplayVersion", env) == EARLIER_VERSION
        print(f"earlier version installed in {took:.1f} s")

        # A program of the package runs (corvanectl.exe waiting for a key): nothing is replaced.
        before = snapshot(target)
        held = subprocess.Popen(["wine", str(target / "corvanectl.exe"), "set", "broadcast-key"], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        assert held.poll() is None, "corvanectl.exe did not wait for the key"
        code, took = install(args.installer, env)
        assert code != 0, "the installer ended with exit code 0 while corvanectl.exe ran"
        assert snapshot(target) == before, "the installer changed files while corvanectl.exe ran"
        assert registry_value(UNINSTALL_KEY, "DisplayVersion", env) == EARLIER_VERSION
        held.stdin.close()
        held.wait(timeout=60)
        held = None
        print(f"with corvanectl.exe running: exit code {code} after {took:.1f} s, nothing changed")

        # Corvane runs from the earlier version: asked to quit, replaced, started again.
        log = artifacts / "corvane-wine-earlier.log"
        with log.open("wb") as out:
            corvane = subprocess.Popen(["wine", str(target / "corvane.exe")], env=env, cwd=tempfile.gettempdir(),
                                       stdout=out, stderr=subprocess.STDOUT)
        code, seen = test_exe.probe(args, env, "status", "Corvane", test_exe.status_text(None), "60")
        assert code == 0, f"the earlier Corvane's status bar reads {seen!r}"
        code, took = install(args.installer, env, "/AUTOSTART=1")
        assert code == 0, f"the upgrade ended with {code}"
        assert corvane.wait(timeout=60) == 0, f"the earlier Corvane ended with {corvane.returncode}"
        corvane = None
        installed = files_under(target)
        assert installed == sorted(packaged + ["uninstall.exe"]), f"after the upgrade: {installed}"
        assert dirs_under(target) == dirs_under(stage), f"folders after the upgrade: {dirs_under(target)}"
        assert (target / "corvane.exe").read_bytes() == (stage / "corvane.exe").read_bytes(), "corvane.exe not replaced"
        assert len(corvane_entries(env)) == 1, corvane_entries(env)
        assert registry_value(UNINSTALL_KEY, "DisplayVersion", env) == args.version
        assert registry_value(UNINSTALL_KEY, "URLInfoAbout", env) == args.url
        size_kib = int(registry_value(UNINSTALL_KEY, "EstimatedSize", env), 0)
        packaged_kib = sum((stage / name).stat().st_size for name in packaged) // 1024
        assert packaged_kib <= size_kib <= packaged_kib * 11 // 10 + 64, (size_kib, packaged_kib)
        assert registry_value(RUN_KEY, "Corvane", env) == f'"{installed_exe}"', registry_value(RUN_KEY, "Corvane", env)
        assert shortcut.exists(), "no Start-menu entry"
        print(f"upgrade over a running Corvane: {took:.1f} s, it ended with exit code 0; {len(installed)} files, "
              f"one entry {args.version}, EstimatedSize {size_kib} KiB, Run entry")

        code, seen = test_exe.probe(args, env, "status", "Corvane", test_exe.status_text(None), "60")
        assert code == 0, f"no Corvane runs again after the upgrade (status {seen!r})"
        watch = RunningProbe(args, env)
        image = watch.field("image", 30)
        assert image and image.lower() == installed_exe.lower(), f"the Corvane that runs again: {image}"
        print(f"started again after the upgrade: {image}")

        ctl = subprocess.run(["wine", str(target / "corvanectl.exe"), "--help"], env=env, capture_output=True,
                             timeout=120)
        assert ctl.returncode == 0 and ctl.stdout.startswith(b"Usage: corvanectl"), (ctl.returncode, ctl.stdout[:200])
        print("installed corvanectl.exe: --help on standard output, exit 0")

        # The uninstaller copies itself away and runs from there: wait for what it removes to go.
        subprocess.run(["wine", str(target / "uninstall.exe"), "/S"], env=env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while (target.exists() or shortcut.exists() or registry_has(UNINSTALL_KEY, env)) \
                and time.monotonic() < deadline:
            time.sleep(0.5)
        assert watch.field("exit", 60) == "0", "the running Corvane did not end with exit code 0"
        assert not target.exists(), f"left behind: {files_under(target)}"
        assert not shortcut.exists(), "the Start-menu entry is left behind"
        assert not registry_has(UNINSTALL_KEY, env), "the uninstall entry is left behind"
        assert registry_value(RUN_KEY, "Corvane", env) is None, "the Run entry is left behind"
        print("uninstall with Corvane running: it ended with exit code 0, everything removed")
    finally:
        for proc in (corvane, held):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        if watch is not None:
            watch.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
