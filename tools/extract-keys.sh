#!/usr/bin/env bash
# Writes the catalogue keys the code uses, as a gettext template, to $1.
# Keys are marked with _("...") or wxTRANSLATE("..."); a comment starting
# with "TRANSLATORS:" just before one goes to the translators.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$1
cd "$root"
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=wxTRANSLATE \
    --add-comments=TRANSLATORS: --package-name=Corvane --package-version=1.1.1 \
    --sort-by-file -o "$out" app/*.cpp ui/*.cpp ui/*.h firmware/*.cpp
