#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of a build tree: builds it with cpack, checks what it holds and that it depends on Debian's Qt 6
# runtime, installs it with apt-get, starts it as the desktop menu does (run-install.sh --installed /usr) and removes
# it again, so that the next run starts clean.
# Usage: check-package.sh BUILD-DIR   (as root, or as a user with sudo)
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

rm -f "$build"/pennadex_*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/pennadex_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KB)"

failures=0
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
id=org.pennadex.Pennadex
for f in usr/bin/pennadex usr/bin/pennadex-db usr/bin/pennadex-launcher \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/icons/hicolor/48x48/apps/$id.png \
    usr/share/icons/hicolor/256x256/apps/$id.png \
    usr/share/man/man1/pennadex.1.gz usr/share/man/man1/pennadex-db.1.gz usr/share/man/man1/pennadex-launcher.1.gz \
    usr/share/doc/pennadex/copyright; do
    grep -qxF "./$f" <<<"$contents" || { echo "FAIL: the package lacks /$f"; failures=$((failures + 1)); }
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
depended=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6; do
    grep -qxF "$lib" <<<"$depended" || { echo "FAIL: the package does not depend on $lib"; failures=$((failures + 1)); }
done
((failures == 0)) || exit 1

# A run that stopped half-way may have left the package installed. apt-get waits for another install's lock rather
# than fail.
apt=(apt-get -o DPkg::Lock::Timeout=600)
remove() { DEBIAN_FRONTEND=noninteractive $SUDO "${apt[@]}" purge -y -qq pennadex >/dev/null 2>&1 || true; }
dpkg-query -W -f='${Status}' pennadex 2>/dev/null | grep -q "install ok installed" && remove
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $SUDO "${apt[@]}" install -y -qq --no-install-recommends "$deb" >"$build/apt.log" 2>&1 ||
    { cat "$build/apt.log"; exit 1; }
"$here/run-install.sh" --installed /usr "$build/tests/install/screenshots-package"
