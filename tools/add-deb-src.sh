#!/usr/bin/env bash
# Makes Debian's source packages reachable for `apt-get source`: when no deb-src entry
# exists yet, adds one with the same URIs, suites, components and keyring as each deb entry
# of /etc/apt/sources.list.d/*.sources and /etc/apt/sources.list, then updates the lists.
# Idempotent: does nothing when a deb-src entry is there already.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
target=/etc/apt/sources.list.d/corvane-deb-src.sources

have_deb_src() {
  grep -qsE '^[[:space:]]*Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources && return 0
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  return 1
}

if ! have_deb_src; then
  entries=$(
    # deb822 stanzas: every stanza whose Types holds "deb", with Types rewritten to deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
             if ($0 ~ /(^|\n)Enabled:[ \t]*no/) next
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done
    # One-line entries of sources.list, written as deb822 stanzas.
    if [ -f /etc/apt/sources.list ]; then
      awk '$1 == "deb" {
             opts = ""; i = 2
             if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
             uri = $i; suite = $(i + 1); comps = ""
             for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
             signed = ""
             if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
             if (signed != "") printf "Signed-By: %s\n", signed
             printf "\n" }' /etc/apt/sources.list
    fi
  )
  if [ -z "$entries" ]; then
    echo "add-deb-src: no deb entry found in /etc/apt to derive a deb-src entry from" >&2
    exit 1
  fi
  echo "Adding deb-src entries in $target" >&2
  printf '%s\n' "$entries" | "${sudo[@]}" tee "$target" >/dev/null
  "${sudo[@]}" apt-get update -qq
elif ! apt-cache showsrc zlib >/dev/null 2>&1 || [ -z "$(apt-cache showsrc zlib 2>/dev/null)" ]; then
  "${sudo[@]}" apt-get update -qq
fi
