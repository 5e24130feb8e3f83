#!/usr/bin/env bash
# Installs what building, running and testing Pennadex needs (Debian packages). Safe to run again.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-l10n-tools qt6-translations-l10n
    pxlib-dev libsqlite3-dev
    xvfb xauth xdotool openbox x11-utils imagemagick fonts-dejavu-core fonts-urw-base35
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi
    clang libclang-rt-14-dev appstream desktop-file-utils
    xclip groff-base file dpkg-dev
    radicale xandikos curl openssl gnome-keyring
    vdirsyncer khard
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
