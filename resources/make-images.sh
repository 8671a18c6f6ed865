#!/usr/bin/env bash
# Renders the committed images from their SVG sources. The build only copies the results, so run this
# by hand after changing an SVG (needs rsvg-convert from librsvg2-bin and ImageMagick's convert).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert corvane-mark-16.svg -o "$tmp/icon-16.png"
rsvg-convert corvane-mark-24.svg -o "$tmp/icon-24.png"
for size in 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" corvane-mark.svg -o "$tmp/icon-$size.png"
done
# Every entry is stored as a 32-bit BMP with alpha, which every ICO reader accepts.
convert "$tmp"/icon-{16,24,32,48,64,128,256}.png -define icon:format=bmp CorvaneApp.ico

# Each picture the window shows at its own size (name.png) and at twice that size for screens
# scaled to 200 % (name@2x.png), both drawn from the vector source.
for pair in corvane-header:CorvaneHeader switch-on:onS switch-off:offS; do
    rsvg-convert "${pair%%:*}.svg" -o "$tmp/${pair#*:}.png"
    rsvg-convert --zoom 2 "${pair%%:*}.svg" -o "$tmp/${pair#*:}@2x.png"
done
# Strip time stamps and other chunks so that a re-run gives the same bytes.
for name in CorvaneHeader onS offS; do
    for form in "$name" "$name@2x"; do
        convert "$tmp/$form.png" -strip -define png:color-type=6 "PNG32:$form.png"
    done
done
