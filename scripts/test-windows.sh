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
# Wine wants a display even for Qt's offscreen platform; one virtual display serves every test. Xvfb picks a free
# display number itself and writes it once it takes clients (-displayfd), so stages side by side never race for one.
mkdir -p "$dir"
: >"$dir/xvfb.display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null || true
    for prefix in "$dir"/wine/slot-*/; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
}
trap stop EXIT
end=$((SECONDS + 60))
until grep -q '[0-9]' "$dir/xvfb.display"; do
    if ! kill -0 "$xvfb" 2>/dev/null || ((SECONDS >= end)); then
        echo "FAIL: Xvfb did not start" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(tr -dc 0-9 <"$dir/xvfb.display")"
(cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
