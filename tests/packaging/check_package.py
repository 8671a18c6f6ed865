#!/usr/bin/env python3
"""Checks of the installed tree and the Debian package, one ctest test per command.

    check_package.py COMMAND --source S --build B --work W --have-exe 0|1 [--cpack CPACK]

Commands: desktop, metainfo, deb (builds W/deb/*.deb, the fixture of lintian and contents), lintian,
contents, install, launch (needs a display). Exit 0 passes, 1 fails, 77 skips (no corvane executable in this build).
"""
import argparse
import configparser
import ctypes
import glob
import gzip
import hashlib
import io
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import xml.etree.ElementTree as ET

SKIP = 77
APP_ID = "com.brisco.Corvane"
APP_DIR = "usr/lib/corvane"
RULE_FILE = "70-corvane-dongle.rules"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# udev's seat rules: the uaccess tag must be set by a rule file that sorts before both.
SEAT_RULES = ("71-seat.rules", "73-seat-late.rules")


class Checks:
    """Collects failures so that one run reports every broken expectation."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def finish(self):
        for failure in self.failures:
            print("FAIL: " + failure)
        return 1 if self.failures else 0


def run(argv, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.STDOUT)
    return subprocess.run(argv, text=True, check=False, **kwargs)


def skip_without_exe(args):
    if not args.have_exe:
        print("SKIPPED: this build has no corvane executable (the window layer is not built), "
              "so there is no complete package to check")
        return True
    return False


def the_deb(args):
    debs = glob.glob(os.path.join(args.work, "deb", "*.deb"))
    if len(debs) != 1:
        raise SystemExit("expected one package in %s/deb, found %s" % (args.work, debs))
    return debs[0]


# --- desktop entry and AppStream metadata -----------------------------------------------------------------

def cmd_desktop(args):
    checks = Checks()
    path = os.path.join(args.source, "packaging", APP_ID + ".desktop")
    result = run(["desktop-file-validate", path])
    print(result.stdout, end="")
    checks.expect(result.returncode == 0, "desktop-file-validate exit status %d" % result.returncode)
    checks.expect(not re.search(r"^.*: (error|warning): ", result.stdout, re.M),
                  "desktop-file-validate reported errors or warnings")
    return checks.finish()


def cmd_metainfo(args):
    checks = Checks()
    path = os.path.join(args.build, "packaging", APP_ID + ".metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", "--explain", path])
    print(result.stdout, end="")
    checks.expect(result.returncode == 0, "appstreamcli validate exit status %d" % result.returncode)
    checks.expect(not re.search(r"^[EW]: ", result.stdout, re.M), "appstreamcli reported errors or warnings")
    root = ET.parse(path).getroot()
    checks.expect(root.findtext("id") == APP_ID, "component id is %r" % root.findtext("id"))
    checks.expect(root.findtext("launchable[@type='desktop-id']") == APP_ID + ".desktop",
                  "launchable does not name the desktop entry")
    checks.expect(root.find("releases/release[@version='%s']" % args.version) is not None,
                  "no release %s in the metadata" % args.version)
    return checks.finish()


# --- the package ------------------------------------------------------------------------------------------

def cmd_deb(args):
    if skip_without_exe(args):
        return SKIP
    out = os.path.join(args.work, "deb")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    result = run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
    print(result.stdout, end="")
    if result.returncode != 0:
        print("FAIL: cpack exit status %d" % result.returncode)
        return 1
    print("built " + the_deb(args))
    return 0


def cmd_lintian(args):
    if skip_without_exe(args):
        return SKIP
    checks = Checks()
    result = run(["lintian", "--info", "--display-level", ">=warning", "--fail-on", "error", the_deb(args)])
    print(result.stdout, end="")
    errors = re.findall(r"^E: .*$", result.stdout, re.M)
    checks.expect(not errors, "lintian errors:\n  " + "\n  ".join(errors))
    checks.expect(result.returncode == 0, "lintian exit status %d" % result.returncode)
    return checks.finish()


def control_fields(deb):
    text = run(["dpkg-deb", "--field", deb]).stdout
    fields = {}
    for match in re.finditer(r"^([A-Za-z-]+): (.*(?:\n .*)*)", text, re.M):
        fields[match.group(1)] = match.group(2)
    return fields


def data_members(deb):
    tar_bytes = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True).stdout
    archive = tarfile.open(fileobj=io.BytesIO(tar_bytes))
    members = {}
    for member in archive.getmembers():
        name = member.name[2:] if member.name.startswith("./") else member.name
        members[name.rstrip("/")] = member
    return archive, members


def expected_files(source):
    """Every file the package must hold, by its path in the package."""
    files = ["usr/bin/corvane", APP_DIR + "/corvane", APP_DIR + "/cacert.pem",
             "usr/share/applications/%s.desktop" % APP_ID,
             "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
             "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
             "usr/lib/udev/rules.d/" + RULE_FILE,
             "usr/share/man/man1/corvane.1.gz", "usr/bin/corvanectl", "usr/share/man/man1/corvanectl.1.gz",
             "usr/share/bash-completion/completions/corvanectl",
             "usr/share/doc/corvane/copyright", "usr/share/doc/corvane/changelog.Debian.gz"]
    files += [APP_DIR + "/" + name for name in ("CorvaneApp.ico", "CorvaneHeader.png", "onS.png", "offS.png",
                                                "CorvaneHeader@2x.png", "onS@2x.png", "offS@2x.png")]
    for po in glob.glob(os.path.join(source, "locales", "*.po")):
        lang = os.path.splitext(os.path.basename(po))[0]
        files.append("%s/locales/%s/LC_MESSAGES/messages.mo" % (APP_DIR, lang))
    for png in glob.glob(os.path.join(source, "packaging", "icons", "*.png")):
        size = os.path.splitext(os.path.basename(png))[0]
        files.append("usr/share/icons/hicolor/%sx%s/apps/%s.png" % (size, size, APP_ID))
    return files


RULE_TOKEN = re.compile(r'\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$)')


def parse_udev_rules(text, checks):
    """The rules as lists of (key, operator, value); a line that is not all such tokens is reported."""
    rules = []
    for number, line in enumerate(text.replace("\\\n", "").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        tokens, position = [], 0
        while position < len(line):
            match = RULE_TOKEN.match(line, position)
            if not match:
                checks.expect(False, "udev rule line %d does not parse at column %d: %s" % (number, position, line))
                break
            tokens.append(match.group(1, 2, 3))
            position = match.end()
        rules.append(tokens)
    return rules


def check_udev_rule(text, checks):
    rules = parse_udev_rules(text, checks)
    tty = [rule for rule in rules
           if ("SUBSYSTEM", "==", "tty") in rule
           and ("ATTRS{idVendor}", "==", "0a12") in rule and ("ATTRS{idProduct}", "==", "4007") in rule]
    if checks.expect(len(tty) == 1, "expected one rule for the dongle's tty, found %d" % len(tty)):
        checks.expect(("TAG", "+=", "uaccess") in tty[0], 'the tty rule lacks TAG+="uaccess"')
        checks.expect(("ENV{ID_MM_DEVICE_IGNORE}", "=", "1") in tty[0],
                      'the tty rule lacks ENV{ID_MM_DEVICE_IGNORE}="1"')
    # A jump must land on a label of this file, or the rules after it would be skipped for every device.
    labels = {value for rule in rules for key, op, value in rule if key == "LABEL"}
    for rule in rules:
        for key, op, value in rule:
            if key == "GOTO":
                checks.expect(value in labels, 'GOTO="%s" has no LABEL in the rule file' % value)
    for seat_rule in SEAT_RULES:
        checks.expect(RULE_FILE < seat_rule, "%s does not sort before %s" % (RULE_FILE, seat_rule))


def cmd_contents(args):
    if skip_without_exe(args):
        return SKIP
    checks = Checks()
    deb = the_deb(args)
    print(run(["dpkg-deb", "--contents", deb]).stdout, end="")

    fields = control_fields(deb)
    print("Depends: " + fields.get("Depends", ""))
    checks.expect(fields.get("Package") == "corvane", "Package is %r" % fields.get("Package"))
    checks.expect(fields.get("Version") == args.version + "-1", "Version is %r" % fields.get("Version"))
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    checks.expect(fields.get("Architecture") == arch, "Architecture is %r" % fields.get("Architecture"))
    depends = [d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",")]
    # Libraries renamed for the 64-bit time_t ABI carry "t64" (Debian 13: libwxgtk3.2-1t64, libcurl4t64).
    for pattern in (r"libwxgtk3\.2-\d+(t64)?", r"libwxbase3\.2-\d+(t64)?", r"libserialport0(t64)?",
                    r"libcurl4(t64)?", r"libc6", r"ca-certificates"):
        checks.expect(any(re.fullmatch(pattern, d) for d in depends), "Depends lacks %s" % pattern)
    checks.expect(not any(d.endswith("-dev") for d in depends), "Depends names a -dev package")

    archive, members = data_members(deb)
    for path in expected_files(args.source):
        checks.expect(path in members, "missing from the package: " + path)
    for name, member in members.items():
        checks.expect(member.uid == 0 and member.gid == 0, "%s is not owned by root" % name)
        if member.isdir():
            checks.expect(member.mode & 0o7777 == 0o755, "directory %s has mode %o" % (name, member.mode))
        elif member.isfile():
            executable = name in ("usr/bin/corvane", APP_DIR + "/corvane", "usr/bin/corvanectl")
            want = 0o755 if executable else 0o644
            checks.expect(member.mode & 0o7777 == want, "%s has mode %o, not %o" % (name, member.mode, want))
    bundle = members.get(APP_DIR + "/cacert.pem")
    if bundle is not None:
        checks.expect(bundle.issym() and bundle.linkname == SYSTEM_CA_BUNDLE,
                      "cacert.pem is not a link to the system bundle " + SYSTEM_CA_BUNDLE)

    with tempfile.TemporaryDirectory() as tmp:
        for program in (APP_DIR + "/corvane", "usr/bin/corvanectl"):
            exe = archive.extractfile(members[program]) if program in members else None
            if exe is None:
                continue
            path = os.path.join(tmp, os.path.basename(program))
            with open(path, "wb") as out:
                out.write(exe.read())
            described = run(["file", "-b", path]).stdout
            checks.expect("ELF" in described and ", stripped" in described, program + ": " + described.strip())

    def text_of(path):
        member = members.get(path)
        return archive.extractfile(member).read().decode("utf-8") if member is not None and member.isfile() else ""

    rule = text_of("usr/lib/udev/rules.d/" + RULE_FILE)
    print("--- " + RULE_FILE + "\n" + rule, end="")
    check_udev_rule(rule, checks)

    # The desktop entry starts the launcher on the PATH and shows an icon of the package.
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read_string(text_of("usr/share/applications/%s.desktop" % APP_ID))
    desktop = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
    program = desktop.get("Exec", "").split(" ")[0]
    checks.expect("usr/bin/" + program in members, "Exec=%s is not a program of the package" % program)
    icon = desktop.get("Icon", "")
    checks.expect("usr/share/icons/hicolor/48x48/apps/%s.png" % icon in members,
                  "Icon=%s is not a hicolor icon of the package" % icon)

    changelog_member = members.get("usr/share/doc/corvane/changelog.Debian.gz")
    if changelog_member is not None:
        first = gzip.decompress(archive.extractfile(changelog_member).read()).decode().splitlines()[0]
        checks.expect(first.startswith("corvane (%s) " % fields.get("Version")),
                      "the changelog's newest entry is not the package version: " + first)
    return checks.finish()


# --- cmake --install: relocatable tree and launcher -------------------------------------------------------

def tree(prefix):
    """Relative path -> (kind, mode, content hash or link target)."""
    entries = {}
    for base, dirs, files in os.walk(prefix):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                what = ("link", 0, os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                what = ("dir", stat.S_IMODE(info.st_mode), "")
            else:
                with open(path, "rb") as f:
                    what = ("file", stat.S_IMODE(info.st_mode), hashlib.sha256(f.read()).hexdigest())
            entries[os.path.relpath(path, prefix)] = what
    return entries


FAKE_APP = """#!/bin/sh
# Stands in for corvane: records how it was started.
printf '%s\\0' "$0" "$@" > "$FAKE_RECORD"
"""


def cmd_install(args):
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        # The second prefix has a space and is reached through a symlinked directory.
        prefixes = [os.path.join(tmp, "one"), os.path.join(tmp, "pre fix", "two")]
        for prefix in prefixes:
            result = run(["cmake", "--install", args.build, "--prefix", prefix])
            if not checks.expect(result.returncode == 0, "cmake --install --prefix %s failed" % prefix):
                print(result.stdout)
                return checks.finish()
        first, second = tree(prefixes[0]), tree(prefixes[1])
        checks.expect(first == second, "the two prefixes hold different trees: %s" %
                      sorted(set(first.items()) ^ set(second.items()))[:10])
        app_dir = "lib/corvane"
        wanted = ["bin/corvane", app_dir + "/cacert.pem", app_dir + "/CorvaneApp.ico", app_dir + "/onS.png",
                  app_dir + "/locales/de/LC_MESSAGES/messages.mo", "lib/udev/rules.d/" + RULE_FILE]
        if args.have_exe:
            wanted.append(app_dir + "/corvane")
        for path in wanted:
            checks.expect(path in first, "cmake --install lacks " + path)
        for path, (kind, mode, _) in first.items():
            checks.expect(kind != "link", "the installed tree has a link, which may leave the prefix: " + path)
            checks.expect(not (mode & 0o022), "%s is writable by group or others (%o)" % (path, mode))

        # The launcher, started in the ways a user starts it, runs <prefix>/lib/corvane/corvane by its full
        # path (so the program finds its files next to itself) and passes the arguments through.
        other_cwd = os.path.join(tmp, "elsewhere")
        os.makedirs(other_cwd)
        linked_bin = os.path.join(tmp, "linked-bin")
        os.makedirs(linked_bin)
        os.symlink(os.path.join(prefixes[1], "bin", "corvane"), os.path.join(linked_bin, "corvane"))
        linked_prefix = os.path.join(tmp, "linked-prefix")
        os.symlink(prefixes[1], linked_prefix)
        record = os.path.join(tmp, "record")
        base_path = "/usr/bin:/bin"
        cases = [
            # (description, prefix, argv, PATH, cwd)
            ("by name on the PATH", prefixes[0], ["corvane"], os.path.join(prefixes[0], "bin"), other_cwd),
            ("by name, prefix with a space", prefixes[1], ["corvane"], os.path.join(prefixes[1], "bin"), other_cwd),
            ("through a symlink on the PATH", prefixes[1], ["corvane"], linked_bin, other_cwd),
            ("by a relative path", prefixes[0], ["./bin/corvane"], "", prefixes[0]),
            ("through a symlinked prefix", prefixes[1], [os.path.join(linked_prefix, "bin", "corvane")], "",
             other_cwd),
        ]
        for prefix in prefixes:
            exe = os.path.join(prefix, app_dir, "corvane")
            if os.path.exists(exe):
                os.remove(exe)
            with open(exe, "w") as f:
                f.write(FAKE_APP)
            os.chmod(exe, 0o755)
        for description, prefix, argv, path, cwd in cases:
            if os.path.exists(record):
                os.remove(record)
            env = {"PATH": (path + ":" if path else "") + base_path, "FAKE_RECORD": record}
            result = run(argv + ["two words", ""], env=env, cwd=cwd)
            if not checks.expect(result.returncode == 0 and os.path.exists(record),
                                 "launcher %s: exit status %d, output %r" % (description, result.returncode,
                                                                           result.stdout)):
                continue
            with open(record) as f:
                started = f.read().split("\0")[:-1]
            want_exe = os.path.join(os.path.realpath(prefix), app_dir, "corvane")
            checks.expect(started[0] == want_exe, "launcher %s started %r, not %r" % (description, started[0],
                                                                                      want_exe))
            checks.expect(os.path.isfile(os.path.join(os.path.dirname(started[0]), "onS.png")),
                          "launcher %s: no images next to %s" % (description, started[0]))
            checks.expect(started[1:] == ["two words", ""], "launcher %s passed %r" % (description,
                                                                                         started[1:]))
    return checks.finish()


class OpenWatch:
    """Reports the names of files opened in the watched directories (inotify IN_OPEN)."""

    IN_OPEN = 0x20

    def __init__(self, directories):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.dirs = {}
        for directory in directories:
            wd = self.libc.inotify_add_watch(self.fd, directory.encode(), self.IN_OPEN)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + directory)
            self.dirs[wd] = directory

    def opened(self, timeout):
        """Paths opened since the last call, waiting up to `timeout` seconds for the first."""
        paths = []
        if not select.select([self.fd], [], [], timeout)[0]:
            return paths
        data = os.read(self.fd, 65536)
        offset = 0
        while offset < len(data):
            wd, _mask, _cookie, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            paths.append(os.path.join(self.dirs.get(wd, "?"), name))
            offset += 16 + length
        return paths

    def close(self):
        os.close(self.fd)


def cmd_launch(args):
    """The real program, started by the installed launcher from elsewhere, opens its files in its own directory."""
    if skip_without_exe(args):
        return SKIP
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("SKIPPED: no display to start the program on")
        return SKIP
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        result = run(["cmake", "--install", args.build, "--prefix", prefix])
        if not checks.expect(result.returncode == 0, "cmake --install failed:\n" + result.stdout):
            return checks.finish()
        app_dir = os.path.join(prefix, "lib", "corvane")
        catalogue_dir = os.path.join(app_dir, "locales", "de", "LC_MESSAGES")
        wanted = {os.path.join(app_dir, name) for name in ("CorvaneApp.ico", "CorvaneHeader.png", "onS.png",
                                                             "offS.png")}
        wanted.add(os.path.join(catalogue_dir, "messages.mo"))
        watch = OpenWatch([app_dir, catalogue_dir])
        runtime_dir = os.path.join(tmp, "run")  # its own one-instance lock: no other Corvane takes the start over
        os.mkdir(runtime_dir, 0o700)
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":/usr/bin:/bin", LANG="de_DE.UTF-8",
                   LC_ALL="", LC_CTYPE="", LANGUAGE="", XDG_RUNTIME_DIR=runtime_dir)
        program = subprocess.Popen(["corvane"], cwd=tmp, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        opened = set()
        deadline = time.monotonic() + 20
        try:
            while not wanted <= opened and time.monotonic() < deadline and program.poll() is None:
                opened.update(watch.opened(0.5))
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGTERM)
            output = program.communicate(timeout=20)[0].decode(errors="replace")
            watch.close()
        missing = sorted(os.path.relpath(p, prefix) for p in wanted - opened)
        if not checks.expect(not missing, "the program did not open: %s" % missing):
            print(output)
    return checks.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["desktop", "metainfo", "deb", "lintian", "contents", "install",
                                            "launch"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--have-exe", type=int, default=0)
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    return globals()["cmd_" + args.command](args)


if __name__ == "__main__":
    sys.exit(main())
