#!/usr/bin/env bash
# Regenerates locales/messages.pot from the code with xgettext and merges it
# into every catalogue. Run after adding, changing or removing a _("...") text,
# then translate what msgmerge left empty.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tools/extract-keys.sh locales/messages.pot
for po in locales/*.po; do
    msgmerge --quiet --update --no-fuzzy-matching --backup=none "$po" locales/messages.pot
done
echo "updated locales/messages.pot and $(ls locales/*.po | wc -l) catalogues"
