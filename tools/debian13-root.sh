#!/usr/bin/env bash
# A Debian 13 (trixie) system with the packages Corvane builds and tests with, as a new
# contributor's machine has it: debootstrap from Debian's archive, then tools/install-deps.sh
# run inside it. Made once and kept in a cache outside the clone, named after the content of
# the scripts that make it:
#   ${CORVANE_DEBIAN13_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-debian13}/<hash>/
# so every clone on the machine reuses it while they stay unchanged; a change to any of them
# makes a new one. The downloaded packages are kept beside it (archives/), so that a new
# system downloads only what changed.
#
#   tools/debian13-root.sh   makes it unless cached, then prints its root directory
#
# The archive (URI and keyring) is the one this machine's apt takes Debian from, read from its
# deb822 entries for its own Debian release in /etc/apt/sources.list.d/; deb.debian.org with
# Debian's keyring on other systems.
# Standard output carries the root directory and nothing else: everything else goes to
# standard error.
set -euo pipefail
exec 3>&1 1>&2

suite=trixie
tools=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
key=$(cat "${BASH_SOURCE[0]}" "$tools/debian13-chroot.sh" "$tools/install-deps.sh" | sha256sum | cut -c1-16)
cache=${CORVANE_DEBIAN13_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-debian13}
system=$cache/$key

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13-root: needs root (debootstrap and chroot)" >&2
  exit 1
fi

# The value of FIELD in the first deb822 stanza of /etc/apt/sources.list.d/*.sources whose
# Suites match PATTERN (an awk regular expression).
apt_field() {
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v want="$1" -v pat="$2" '
    function flush() { if (suites ~ pat && !done && (want in f)) { print f[want]; done = 1 } delete f; suites = "" }
    /^[ \t]*$/ { flush(); next }
    /^[A-Za-z-]+:/ { k = $1; sub(/:$/, "", k); v = $0; sub(/^[^:]*:[ \t]*/, "", v); f[k] = v
                     if (k == "Suites") suites = " " v " " }
    END { flush() }'
}

make_system() {
  local tmp=$system.tmp
  local mirror= security= keyring= host
  host=$(. /etc/os-release; [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
  if [ -n "$host" ]; then
    mirror=$(apt_field URIs " $host " | awk '{print $1}')
    security=$(apt_field URIs " $host-security " | awk '{print $1}')
    keyring=$(apt_field Signed-By " $host ")
  fi
  mirror=${mirror:-http://deb.debian.org/debian}
  security=${security:-http://deb.debian.org/debian-security}
  case $keyring in /*) ;; *) keyring=/usr/share/keyrings/debian-archive-keyring.gpg ;; esac
  echo "debian13-root: making Debian 13 in $system from $mirror (keyring $keyring)"

  "$tools/install-deps.sh" debootstrap debian-archive-keyring
  rm -rf "$tmp"
  mkdir -p "$cache/archives"
  # debootstrap's own mounts stay in a namespace that ends with it.
  unshare --mount --propagation private -- debootstrap --variant=minbase --keyring="$keyring" \
    --cache-dir="$cache/archives" \
    --include=ca-certificates,make "$suite" "$tmp" "$mirror"

  rm -f "$tmp/etc/apt/sources.list"
  cat >"$tmp/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  mkdir -p "$tmp/opt/corvane"
  cp "$tools/install-deps.sh" "$tmp/opt/corvane/install-deps.sh"
  "$tools/debian13-chroot.sh" --bind "$cache/archives:/var/cache/apt/archives" "$tmp" \
    bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get -y -qq upgrade &&
             /opt/corvane/install-deps.sh && rm -rf /opt/corvane'
  touch "$tmp/.complete"
  mv "$tmp" "$system"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # one build at a time; a second caller waits and then finds the result
[ -f "$system/.complete" ] || make_system 9>&-
echo "$system" >&3
