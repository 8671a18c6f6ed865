"""Fails when the code and the template disagree on the catalogue keys.

The template (locales/messages.pot) must hold exactly the keys that
xgettext finds in the code: a key the code uses but the template lacks would
stay untranslated in every language, and a key only the template holds is
dead weight for translators. The catalogues themselves are checked against
the template by check_catalogues.py.
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from check_catalogues import parse_po  # noqa: E402


def keys(path):
    return {e.key[1] for e in parse_po(Path(path)) if e.key[1]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--extract", required=True)
    ap.add_argument("--pot", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        code_pot = Path(tmp) / "code.pot"
        subprocess.run([args.extract, str(code_pot)], check=True)
        in_code = keys(code_pot)
    in_pot = keys(args.pot)
    ok = True
    for key in sorted(in_code - in_pot):
        print(f"key used in the code but missing from the template: {key!r}")
        ok = False
    for key in sorted(in_pot - in_code):
        print(f"key in the template that the code no longer uses: {key!r}")
        ok = False
    if ok:
        print(f"{len(in_code)} keys: the code and the template agree")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
