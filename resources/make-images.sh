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

rsvg-convert corvane-header.svg -o "$tmp/header.png"
rsvg-convert switch-on.svg -o "$tmp/on.png"
rsvg-convert switch-off.svg -o "$tmp/off.png"
# Strip time stamps and other chunks so that a re-run gives the same bytes.
for pair in header:CorvaneHeader on:onS off:offS; do
    convert "$tmp/${pair%%:*}.png" -strip -define png:color-type=6 "PNG32:${pair#*:}.png"
done
