#!/bin/sh
# Starts Corvane by the full path of its executable. Corvane loads its images, catalogues and CA bundle
# from the directory it was started from, so a symlink on the PATH would send it looking next to the
# symlink. The application directory is found relative to this script's own resolved location, which
# keeps an installed tree relocatable: <prefix>/bin/corvane starts <prefix>/lib/corvane/corvane.
set -e
bindir=$(dirname "$(readlink -f "$0")")
appdir=$(readlink -f "$bindir/../lib/corvane")
exec "$appdir/corvane" "$@"
