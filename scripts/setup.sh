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
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 msitools wixl
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    # Another install may hold the package locks (a first boot's upgrades, a second checkout's setup): wait for it,
    # up to ten minutes, rather than fail. apt-get install waits for the dpkg lock itself; apt-get update does not
    # wait for the lock of its lists, so it is tried again while another process holds that lock.
    wait_lock=(-o DPkg::Lock::Timeout=600)
    deadline=$((SECONDS + 600))
    while ! errors=$($SUDO apt-get "${wait_lock[@]}" update -qq 2>&1 >/dev/null); do
        if [[ $errors != *"Could not get lock"* ]] || ((SECONDS > deadline)); then
            echo "$errors" >&2
            exit 1
        fi
        echo "setup: waiting for another process to release the package lists"
        sleep 2
    done
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
