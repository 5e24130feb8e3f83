#!/usr/bin/env bash
# The Windows stage: cross-builds Pennadex for 64-bit Windows (the windows preset), runs its tests under Wine on a
# virtual display, then builds the installer, installs it under Wine, starts the installed program and removes it
# (tests/windows). Called by scripts/test.sh; scripts/setup.sh has installed MinGW-w64, Wine and msitools.
# Usage: scripts/test-windows.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
jobs=${PENNADEX_JOBS:-2}
scripts/windows-qt.sh >/dev/null

echo "== windows: build"
cmake --preset windows -B "$dir" >/dev/null
cmake --build "$dir" -j"$jobs"
cmake --build "$dir" --target msi

echo "== windows: tests under Wine"
# Wine wants a display even for Qt's offscreen platform; one virtual display serves every test.
display=
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null || true
    for prefix in "$dir"/wine/slot-*/; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
}
trap stop EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
(cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
