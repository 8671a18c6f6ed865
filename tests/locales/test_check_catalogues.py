#!/usr/bin/env python3
"""Shows that the catalogue check finds each kind of broken catalogue, on a small template."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_catalogues as cc  # noqa: E402

MSGFMT = os.environ.get("MSGFMT") or shutil.which("msgfmt") or "msgfmt"

HEADER = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"
'''

TEMPLATE = HEADER + '''
msgid "High Quality (one-to-one)"
msgstr ""

msgid "Gaming (one-to-one)"
msgstr ""

msgid "Broadcast"
msgstr ""

msgid " Off"
msgstr ""

msgid "Use Brisco dongle on "
msgstr ""

msgctxt "menu"
msgid "Connect"
msgstr ""
'''

GOOD = HEADER + '''
msgid "High Quality (one-to-one)"
msgstr "Hohe Qualität (1:1)"

msgid "Gaming (one-to-one)"
msgstr "Gaming (1:1)"

#. a comment
msgid "Broadcast"
msgstr "Broadcast"

msgid " Off"
msgstr " Aus"

msgid "Use Brisco dongle on "
msgstr ""
"Verwende Brisco-"
"Dongle an "

msgctxt "menu"
msgid "Connect"
msgstr "Verbinden"

#~ msgid "Old text"
#~ msgstr "Alter Text"
'''

# (case, edit of the good catalogue as (old, new), expected words in a problem line)
BROKEN = [
    ("missing key", ('msgid " Off"\nmsgstr " Aus"\n', ""), "missing key ' Off'"),
    ("key not in template", ('msgid " Off"', 'msgid "Aus"'), "not in the template"),
    ("untranslated", ('msgstr "Verbinden"', 'msgstr ""'), "untranslated"),
    ("fuzzy", ('#. a comment', '#, fuzzy'), "fuzzy"),
    ("lost leading blank", ('msgstr " Aus"', 'msgstr "Aus"'), "leading/trailing blanks"),
    ("lost trailing blank", ('"Dongle an "', '"Dongle an"'), "leading/trailing blanks"),
    ("added newline", ('msgstr "Verbinden"', 'msgstr "Verbinden\\n"'), "msgfmt --check failed"),
    ("same radio labels", ('msgstr "Gaming (1:1)"', 'msgstr "Broadcast"'), "not distinct"),
    ("context dropped", ('msgctxt "menu"\n', ''), "missing key 'menu'|'Connect'"),
    ("duplicate key", ('msgid " Off"', 'msgid "Broadcast"'), "appears twice"),
    ("broken syntax", ('msgstr "Gaming (1:1)"', 'msgstr "Gaming (1:1)'), "expected a quoted string"),
    ("no charset", ('charset=UTF-8', 'charset=CHARSET'), "charset=UTF-8"),
]


class CatalogueCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.pot = os.path.join(self.dir, "messages.pot")
        self.po_dir = os.path.join(self.dir, "po")
        os.mkdir(self.po_dir)
        with open(self.pot, "w", encoding="utf-8") as f:
            f.write(TEMPLATE)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, text, lang="de"):
        with open(os.path.join(self.po_dir, lang + ".po"), "w", encoding="utf-8") as f:
            f.write(text)

    def compile(self, lang="de", po=None):
        mo_dir = os.path.join(self.dir, "mo", lang, "LC_MESSAGES")
        os.makedirs(mo_dir, exist_ok=True)
        subprocess.run([MSGFMT, "-o", os.path.join(mo_dir, "messages.mo"),
                        po or os.path.join(self.po_dir, lang + ".po")], check=True)

    def test_good_catalogue_passes_in_both_layouts(self):
        self.write(GOOD)
        ja = os.path.join(self.po_dir, "ja", "messages.po")
        os.makedirs(os.path.dirname(ja))
        with open(ja, "w", encoding="utf-8") as f:
            f.write(GOOD)
        self.compile()
        self.compile("ja", ja)
        self.assertEqual(cc.check_all(self.pot, self.po_dir, MSGFMT, os.path.join(self.dir, "mo")), [])
        self.assertEqual(sorted(cc.find_catalogues(self.po_dir)), ["de", "ja"])

    def test_each_fault_is_reported(self):
        for case, (old, new), expected in BROKEN:
            with self.subTest(case=case):
                self.assertIn(old, GOOD)
                self.write(GOOD.replace(old, new, 1))
                problems = cc.check_all(self.pot, self.po_dir, MSGFMT)
                self.assertTrue(any(expected in p for p in problems), f"{case}: {problems}")

    def test_missing_or_stale_compiled_catalogue_is_reported(self):
        self.write(GOOD)
        mo = os.path.join(self.dir, "mo")
        self.assertIn("is missing", " ".join(cc.check_all(self.pot, self.po_dir, MSGFMT, mo)))
        self.compile()
        self.write(GOOD.replace('msgstr " Aus"', 'msgstr " Ausgeschaltet"'))
        self.assertIn("stale build", " ".join(cc.check_all(self.pot, self.po_dir, MSGFMT, mo)))

    def test_empty_folder_is_reported(self):
        self.assertEqual(cc.check_all(self.pot, self.po_dir, MSGFMT), [f"no catalogue in {self.po_dir}"])

    def test_command_line_exit_status(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_catalogues.py")
        args = [sys.executable, script, "--pot", self.pot, "--po-dir", self.po_dir, "--msgfmt", MSGFMT]
        self.write(GOOD)
        self.assertEqual(subprocess.run(args, capture_output=True).returncode, 0)
        self.write(GOOD.replace('msgstr "Verbinden"', 'msgstr ""'))
        run = subprocess.run(args, capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("untranslated", run.stdout)


if __name__ == "__main__":
    unittest.main()
