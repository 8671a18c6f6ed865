#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build, test and run.
# Idempotent and quiet when nothing is missing; apt-get as root, sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libgtk-3-dev libserialport-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  ca-certificates gettext openssl python3
  xvfb xauth x11-apps imagemagick
  fonts-noto-cjk adwaita-icon-theme librsvg2-common
  dbus-x11 at-spi2-core python3-pyatspi python3-xlib
  openbox trayer
  dbus-daemon sway grim python3-gi gir1.2-glib-2.0 libwayland-dev wayland-protocols
  util-linux mount
  dpkg-dev fakeroot file lintian desktop-file-utils appstream
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
