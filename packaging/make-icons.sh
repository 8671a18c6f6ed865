#!/usr/bin/env bash
# Renders the hicolor theme icons from the mark's SVG sources in resources/. The build only installs
# the committed PNGs, so run this by hand after changing a mark SVG (needs rsvg-convert from librsvg2-bin
# and ImageMagick's convert).
set -euo pipefail
cd "$(dirname "$0")"
res=../resources
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert "$res/corvane-mark-16.svg" -o "$tmp/16.png"
rsvg-convert "$res/corvane-mark-24.svg" -o "$tmp/24.png"
for size in 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$res/corvane-mark.svg" -o "$tmp/$size.png"
done
# Strip time stamps and other chunks so that a re-run gives the same bytes.
for size in 16 24 32 48 64 128 256; do
    convert "$tmp/$size.png" -strip -define png:color-type=6 "PNG32:icons/${size}.png"
done
