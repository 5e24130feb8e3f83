#!/usr/bin/env bash
# Unpacks Qt for MinGW-w64 from ../shared/toolchains into .cache/qt6-mingw once (the windows preset builds with it)
# and prints its folder. Safe to run again: an unpacked copy of the same archive is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
archive=${PENNADEX_QT_MINGW_ARCHIVE:-../shared/toolchains/qt6.4.2-mingw-x86_64.tar.xz}
target=.cache/qt6-mingw
stamp=$target/.unpacked-from
[ -f "$archive" ] || { echo "windows-qt: $archive is missing" >&2; exit 1; }
want="$(basename "$archive") $(stat -c %s "$archive")"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    rm -rf "$target" .cache/qt6-mingw.partial
    mkdir -p .cache/qt6-mingw.partial
    tar -C .cache/qt6-mingw.partial -xJf "$archive"
    mv .cache/qt6-mingw.partial/qt6-mingw "$target"
    rmdir .cache/qt6-mingw.partial
    echo "$want" > "$stamp"
fi
echo "$PWD/$target"
