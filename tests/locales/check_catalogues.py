#!/usr/bin/env python3
"""Checks Corvane's translation catalogues against the template locales/messages.pot.

For every catalogue (locales/<lang>.po or locales/<lang>/messages.po):
  - msgfmt --check accepts it;
  - it holds exactly the template's keys, each translated and none fuzzy;
  - a translation keeps its key's leading and trailing blanks (texts are joined from pieces);
  - the three audio-mode radio labels stay distinct (the window tells the modes apart by label);
  - with --mo-dir: the compiled <mo-dir>/<lang>/LC_MESSAGES/messages.mo gives the same translations.
Prints one line per problem and exits with 1 when there is any.
"""
import argparse
import gettext
import os
import re
import subprocess
import sys

RADIO_LABELS = ("High Quality (one-to-one)", "Gaming (one-to-one)", "Broadcast")

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
            "\\": "\\", '"': '"', "'": "'", "?": "?"}


class PoError(Exception):
    pass


def _unquote(text, where):
    text = text.strip()
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise PoError(f"{where}: expected a quoted string")
    body = text[1:-1]

    def repl(m):
        esc = m.group(1)
        if esc in _ESCAPES:
            return _ESCAPES[esc]
        if esc[0] == "x":
            return chr(int(esc[1:], 16))
        return chr(int(esc, 8))
    if re.search(r'(?<!\\)(\\\\)*"', body):
        raise PoError(f"{where}: unescaped quote")
    return re.sub(r'\\(x[0-9a-fA-F]+|[0-7]{1,3}|.)', repl, body)


class Entry:
    def __init__(self):
        self.flags = set()
        self.fields = {}    # msgctxt, msgid, msgid_plural, msgstr, msgstr[N]
        self.line = 0

    @property
    def key(self):
        return (self.fields.get("msgctxt"), self.fields.get("msgid", ""), self.fields.get("msgid_plural"))

    @property
    def translations(self):
        return [v for k, v in sorted(self.fields.items()) if k.startswith("msgstr")]


def parse_po(path):
    """Returns the entries of a PO file, the header entry first when there is one; obsolete entries are left out."""
    entries, cur, field = [], None, None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for no, raw in enumerate(lines, 1):
        line = raw.strip()
        where = f"{path}:{no}"
        if not line:
            if cur is not None and cur.fields:
                entries.append(cur)
                cur, field = None, None
            continue
        if line.startswith("#~"):
            continue
        if line.startswith("#"):
            if cur is not None and cur.fields:
                entries.append(cur)
                cur, field = None, None
            if cur is None:
                cur = Entry()
                cur.line = no
            if line.startswith("#,"):
                cur.flags.update(flag.strip() for flag in line[2:].split(","))
            continue
        m = re.match(r'(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?)\s+(".*)$', line)
        if m:
            name = m.group(1)
            if cur is not None and name in ("msgctxt", "msgid") and (
                    "msgid" in cur.fields or (name == "msgid" and "msgstr" in cur.fields)):
                entries.append(cur)
                cur = None
            if cur is None:
                cur = Entry()
                cur.line = no
            if name in cur.fields:
                raise PoError(f"{where}: {name} given twice")
            cur.fields[name] = _unquote(m.group(2), where)
            field = name
            continue
        if line.startswith('"') and cur is not None and field is not None:
            cur.fields[field] += _unquote(line, where)
            continue
        raise PoError(f"{where}: cannot read line: {raw!r}")
    if cur is not None and cur.fields:
        entries.append(cur)
    for e in entries:
        if "msgid" not in e.fields:
            raise PoError(f"{path}:{e.line}: entry without msgid")
    return entries


def split_header(entries):
    if entries and entries[0].fields.get("msgid") == "" and entries[0].fields.get("msgctxt") is None:
        return entries[0], entries[1:]
    return None, entries


def find_catalogues(po_dir):
    """Maps language code to catalogue path: <lang>.po or <lang>/messages.po."""
    found = {}
    for name in sorted(os.listdir(po_dir)):
        path = os.path.join(po_dir, name)
        if name.endswith(".po") and os.path.isfile(path):
            found[name[:-3]] = path
        elif os.path.isfile(os.path.join(path, "messages.po")):
            found[name] = os.path.join(path, "messages.po")
    return found


def _edge_blanks(text):
    lead = text[:len(text) - len(text.lstrip())]
    trail = text[len(text.rstrip()):]
    return lead, trail


def _show(key):
    ctxt, msgid, _ = key
    return repr(msgid) if ctxt is None else f"{ctxt!r}|{msgid!r}"


def check_catalogue(lang, path, template_keys, msgfmt, mo_dir=None):
    problems = []
    run = subprocess.run([msgfmt, "--check", "-o", os.devnull, path], capture_output=True, text=True)
    if run.returncode != 0:
        problems.append(f"{lang}: msgfmt --check failed: {run.stderr.strip()}")
    try:
        header, entries = split_header(parse_po(path))
    except (PoError, UnicodeDecodeError) as err:
        return problems + [f"{lang}: {err}"]

    if header is None or not re.search(r"charset=UTF-8", header.fields.get("msgstr", ""), re.I):
        problems.append(f"{lang}: the header must declare charset=UTF-8")
    if header is not None and "fuzzy" in header.flags:
        problems.append(f"{lang}: the header is marked fuzzy (msgfmt would then skip it)")

    by_key = {}
    for e in entries:
        if e.key in by_key:
            problems.append(f"{lang}: key {_show(e.key)} appears twice")
        by_key[e.key] = e
    for key in sorted(set(template_keys) - set(by_key), key=template_keys.index):
        problems.append(f"{lang}: missing key {_show(key)}")
    for key in by_key:
        if key not in template_keys:
            problems.append(f"{lang}: key {_show(key)} is not in the template")

    for key, e in by_key.items():
        if "fuzzy" in e.flags:
            problems.append(f"{lang}: {_show(key)} is marked fuzzy")
        translations = e.translations
        if not translations or any(t == "" for t in translations):
            problems.append(f"{lang}: {_show(key)} is untranslated")
            continue
        want = _edge_blanks(key[1])
        for t in translations:
            if _edge_blanks(t) != want:
                problems.append(f"{lang}: {_show(key)} -> {t!r} does not keep the key's leading/trailing blanks")

    radio = [by_key.get((None, label, None)) for label in RADIO_LABELS]
    if all(radio):
        shown = [e.translations[0] for e in radio]
        if len(set(shown)) != len(shown):
            problems.append(f"{lang}: the audio mode labels {shown} are not distinct")

    if mo_dir is not None:
        mo = os.path.join(mo_dir, lang, "LC_MESSAGES", "messages.mo")
        if not os.path.isfile(mo):
            problems.append(f"{lang}: compiled catalogue {mo} is missing")
        else:
            with open(mo, "rb") as f:
                compiled = gettext.GNUTranslations(f)
            for key, e in by_key.items():
                ctxt, msgid, plural = key
                if plural is not None or "fuzzy" in e.flags or not all(e.translations):
                    continue
                got = compiled.gettext(msgid) if ctxt is None else compiled.pgettext(ctxt, msgid)
                if got != e.translations[0]:
                    problems.append(f"{lang}: {mo} gives {got!r} for {_show(key)}, the catalogue {e.translations[0]!r}"
                                    " (stale build?)")
    return problems


def check_all(pot, po_dir, msgfmt, mo_dir=None):
    try:
        _, template = split_header(parse_po(pot))
    except (PoError, UnicodeDecodeError) as err:
        return [f"template: {err}"]
    template_keys = [e.key for e in template]
    problems = []
    if len(set(template_keys)) != len(template_keys):
        problems.append("template: a key appears twice")
    catalogues = find_catalogues(po_dir)
    if not catalogues:
        problems.append(f"no catalogue in {po_dir}")
    for lang, path in catalogues.items():
        problems += check_catalogue(lang, path, template_keys, msgfmt, mo_dir)
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pot", required=True)
    ap.add_argument("--po-dir", required=True)
    ap.add_argument("--mo-dir")
    ap.add_argument("--msgfmt", default="msgfmt")
    args = ap.parse_args()
    problems = check_all(args.pot, args.po_dir, args.msgfmt, args.mo_dir)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(find_catalogues(args.po_dir))} catalogues match {args.pot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
