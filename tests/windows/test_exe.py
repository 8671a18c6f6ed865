#!/usr/bin/python3
"""The shipped corvane.exe under Wine, as a user starts it.

Checks the executable itself (a GUI-subsystem program that needs no DLL beyond
Windows' own, with its manifest and version information), then starts it twice
on the X display of the caller (xvfb-run): in English from the build tree, and
in German from a copy in a folder whose name is not ASCII (the language from the
user's locale, the catalogue found through that folder). Each time the status
bar must read "Please insert your Brisco dongle" in that language, the window
must be per-monitor DPI aware (where the system tells), the once-a-second
discovery pass must show on standard output, and a close request must end it
with exit code 0. In English it is also started a second time while it runs,
with its window minimised: that start must end at once with exit code 0 without
a discovery pass of its own, and the running window must come back restored.
Screenshots and the program's output are kept in --artifacts.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import wine_run  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"
# What Windows itself provides; a MinGW runtime DLL (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) or a toolkit DLL next to the program would be a packaging fault.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "gdiplus.dll", "imm32.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll",
    "oleacc.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "uxtheme.dll", "version.dll", "winhttp.dll", "winmm.dll", "winspool.drv", "ws2_32.dll",
    "wldap32.dll", "iphlpapi.dll", "dwmapi.dll", "wininet.dll", "usp10.dll", "uuid.dll",
}
PROCESS_PER_MONITOR_DPI_AWARE = 2


def check_executable(exe):
    dump = subprocess.run([OBJDUMP, "-p", str(exe)], capture_output=True, text=True, check=True).stdout
    subsystem = re.search(r"^Subsystem\s+\S+\s+\((.*)\)", dump, re.M)
    assert subsystem and subsystem.group(1) == "Windows GUI", f"subsystem: {subsystem and subsystem.group(1)}"
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    foreign = dlls - SYSTEM_DLLS
    assert not foreign, f"corvane.exe needs DLLs that Windows does not have: {sorted(foreign)}"
    sections = subprocess.run([OBJDUMP, "-h", str(exe)], capture_output=True, text=True, check=True).stdout
    assert ".rsrc" in sections, "no resources (icon, manifest, version information)"
    rsrc = exe.read_bytes()
    for marker in ("PerMonitorV2".encode(), "Microsoft.Windows.Common-Controls".encode(),
                   "ProductName".encode("utf-16-le"), "Corvane".encode("utf-16-le")):
        assert marker in rsrc, f"resource text {marker!r} missing"
    print(f"corvane.exe: GUI subsystem, imports {sorted(dlls)}, {exe.stat().st_size} bytes")


def status_text(po_file, key="Please insert your Brisco dongle"):
    """The translation of `key` in a .po catalogue (the English key without one)."""
    if po_file is None:
        return key
    text = pathlib.Path(po_file).read_text(encoding="utf-8")
    m = re.search(r'^msgid "' + re.escape(key) + r'"\nmsgstr "(.*)"$', text, re.M)
    assert m and m.group(1), f"no translation of {key!r} in {po_file}"
    return m.group(1)


def probe(args, env, *words):
    """Runs the window probe; its output goes through a file (see wine_run.start_server)."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(["wine", args.probe, *words], env=env, stdout=out, stderr=subprocess.DEVNULL).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace").strip()


def window_facts(args, env):
    _, facts = probe(args, env, "facts", "Corvane")
    return {key: int(value) for key, value in re.findall(r"([a-z-]+)=(-?\d+)", facts)}


def start_again(name, exe, args, env):
    """Corvane started while it runs, its window minimised: the later start hands over."""
    artifacts = pathlib.Path(args.artifacts)
    code, _ = probe(args, env, "minimize", "Corvane")
    assert code == 0, f"{name}: the window was not minimised"
    log = artifacts / f"corvane-wine-{name}-again.log"
    start = time.monotonic()
    with log.open("wb") as out:
        again = subprocess.run(["wine", str(pathlib.Path(exe).resolve())], env=env, cwd=tempfile.gettempdir(),
                               stdout=out, stderr=subprocess.STDOUT, timeout=120)
    took = time.monotonic() - start
    lines = log.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    assert again.returncode == 0, f"{name}: the later start ended with {again.returncode}:\n" + "\n".join(lines)
    assert "Corvane runs already: its window is shown" in lines, "\n".join(lines)
    assert "[]" not in lines and not any(line.startswith("monitor_port") for line in lines), \
        f"{name}: the later start looked for the dongle:\n" + "\n".join(lines)
    assert took < 15, f"{name}: the later start took {took:.1f} s"
    deadline = time.monotonic() + 10
    facts = window_facts(args, env)
    while facts.get("iconic") and time.monotonic() < deadline:
        time.sleep(0.1)
        facts = window_facts(args, env)
    assert facts.get("iconic") == 0, f"{name}: the running window stayed minimised ({facts})"
    print(f"{name}: a later start handed over and ended with exit code 0 after {took:.1f} s; "
          f"the running window restored (foreground={facts.get('foreground')})")


def run_once(name, exe, lang, expected, args, env, again=False):
    artifacts = pathlib.Path(args.artifacts)
    run_env = dict(env, **wine_run.locale_env(args.prefix, lang))
    log = artifacts / f"corvane-wine-{name}.log"
    start = time.monotonic()
    # Started by its full path from another folder, as a shortcut starts it; its standard
    # output goes to a file, whose end no process of Wine's can hold back.
    with log.open("wb") as out:
        app = subprocess.Popen(["wine", str(pathlib.Path(exe).resolve())], env=run_env,
                               cwd=tempfile.gettempdir(), stdout=out, stderr=subprocess.STDOUT)
    try:
        _, seen = probe(args, run_env, "status", "Corvane", expected, "60")
        assert seen == expected, f"{name}: status bar reads {seen!r}, not {expected!r}"
        shown = time.monotonic() - start
        awareness = window_facts(args, run_env)["dpi-awareness"]
        if awareness != -1:
            assert awareness == PROCESS_PER_MONITOR_DPI_AWARE, f"{name}: DPI awareness {awareness}"
        if again:
            start_again(name, exe, args, run_env)
        time.sleep(2.5)  # at least two discovery passes, and the window drawn
        subprocess.run(["import", "-window", "root", str(artifacts / f"corvane-wine-{name}.png")],
                       check=False, stderr=subprocess.DEVNULL)
        code, _ = probe(args, run_env, "close", "Corvane")
        assert code == 0, f"{name}: the close request did not reach the window"
        app.wait(timeout=30)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
    lines = log.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    assert app.returncode == 0, f"{name}: exit code {app.returncode}"
    passes = lines.count("[]")
    assert passes >= 2 and "sleep for 1 second" in lines, \
        f"{name}: no once-a-second discovery trace ({passes} passes):\n" + "\n".join(lines[-20:])
    print(f"{name}: status {expected!r} after {shown:.1f} s, {passes} discovery passes, exit code 0")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runtime-dir", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    runtime = pathlib.Path(args.runtime_dir)
    source = pathlib.Path(__file__).resolve().parents[2]
    pathlib.Path(args.artifacts).mkdir(parents=True, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("no X display: run under xvfb-run", file=sys.stderr)
        return 1

    check_executable(runtime / "corvane.exe")
    wine_run.ensure_prefix(args.prefix)
    env = wine_run.wine_env(args.prefix)

    run_once("en", runtime / "corvane.exe", "en_US.UTF-8", status_text(None), args, env, again=True)

    # The shipped files, as an install folder under a user's name might hold them.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="corvane-wine-")) / "J\u00f6rg \u65e5\u672c"
    try:
        folder.mkdir()
        shipped = [runtime / "corvane.exe", runtime / "cacert.pem", *runtime.glob("*.png"), *runtime.glob("*.ico")]
        for file in shipped:
            shutil.copy2(file, folder / file.name)
        shutil.copytree(runtime / "locales", folder / "locales", ignore=shutil.ignore_patterns("CMakeFiles"))
        run_once("de", folder / "corvane.exe", "de_DE.UTF-8", status_text(source / "locales" / "de.po"), args, env)
    finally:
        shutil.rmtree(folder.parent, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
