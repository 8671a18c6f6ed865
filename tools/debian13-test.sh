#!/usr/bin/env bash
# `make test` on Debian 13 (trixie), as a new contributor there runs it: a fresh clone of the
# commit under test (this clone's HEAD; uncommitted changes are not part of it), in the system
# tools/debian13-root.sh made (debootstrap, then tools/install-deps.sh), built from scratch.
#
#   tools/debian13-test.sh [RUN_DIR]      (default: build-debian13 in this clone)
#
# Everything the run writes stays in RUN_DIR/upper, an overlay over the cached system, until the
# next run: the clone with its build trees in RUN_DIR/upper/src/corvane (test artefacts in its
# build/test-artifacts/). The system itself is not changed. Nothing the run started outlives it,
# and its mounts go with it (tools/debian13-chroot.sh).
set -euo pipefail

repo=$(git -C "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" rev-parse --show-toplevel)
run=$(readlink -f "${1:-$repo/build-debian13}")
commit=$(git -C "$repo" rev-parse HEAD)

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13-test: needs root (debootstrap, chroot, and the end-to-end tests' namespaces)" >&2
  exit 1
fi
root=$("$repo/tools/debian13-root.sh")

rm -rf "$run"
mkdir -p "$run/upper/src"
git clone -q --no-hardlinks --no-checkout "$repo" "$run/upper/src/corvane"
git -C "$run/upper/src/corvane" checkout -q --detach "$commit"
echo "debian13-test: make test of $(git -C "$repo" log -1 --format='%h %s' "$commit") in Debian 13 ($root)"
"$repo/tools/debian13-chroot.sh" --overlay "$run" "$root" bash -c 'cd /src/corvane && make test'
