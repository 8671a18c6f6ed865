#!/usr/bin/env bash
# The prefix of the Windows build's cross-built libraries (tools/win-deps-build.sh builds them):
#
#   tools/win-deps.sh            builds them unless cached, then prints the prefix
#   tools/win-deps.sh --prefix   only prints the prefix (nothing is built)
#
# The prefix lies in a cache outside the build tree, named after the build scripts' content:
#   ${CORVANE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win-deps}/<hash>/
# so every clone on the machine reuses it while those scripts stay unchanged, and any change to
# them builds a new one.
#
# Standard output carries the prefix and nothing else, since the Makefile reads it as a value:
# everything the build and its steps print goes to standard error.
set -euo pipefail
exec 3>&1 1>&2

tools=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
build=$tools/win-deps-build.sh
key=$(cat "$build" "$tools/add-deb-src.sh" | sha256sum | cut -c1-16)
cache=${CORVANE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win-deps}
prefix=$cache/$key

if [ "${1:-}" != "--prefix" ]; then
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9  # one build at a time; a second caller waits and then finds the result
  [ -f "$prefix/.complete" ] || "$build" "$prefix" 9>&-
  if [ ! -f "$prefix/.complete" ]; then
    echo "win-deps: the build ended without completing $prefix" >&2
    exit 1
  fi
fi
echo "$prefix" >&3
