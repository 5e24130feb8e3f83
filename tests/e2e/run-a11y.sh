#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads the built program's accessibility tree over AT-SPI: the program runs under Xvfb and openbox in a private
# D-Bus session with an accessibility bus of its own, and a real AT-SPI client (pyatspi) checks and drives it.
# Usage: run-a11y.sh PENNADEX CONTACT-TABLE-HELPER PENNADEX-DB SAMPLES-DIR [DRAG-SOURCE]
# SAMPLES-DIR may hold paradox/samples/encrypt/encrypted.db, a protected table for the password dialog.
# Exit 77 (skipped) when Xvfb, openbox, xdotool, the D-Bus session tools, at-spi2-core or pyatspi is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
tool=$(realpath -m "$3")
protected="$4/paradox/samples/encrypt/encrypted.db"
client="$(dirname "$(realpath "$0")")/a11y-client.py"
drag_source=${5:+$(realpath "$5")}

require "xvfb openbox xdotool x11-utils dbus-daemon dbus-bin" \
    Xvfb openbox xdotool xwininfo dbus-run-session dbus-send
require_atspi

start_session

# Three places to start the program from: the four-contact table, an empty contact table, a protected table.
for place in full empty locked; do
    mkdir -p "$root/$place/work" "$root/$place/Pennadex"
done
"$helper" create "$root/full/Pennadex/PennadexParadox.DB" || { echo "FAIL: cannot create the contact table"; exit 1; }
"$tool" create "$root/empty/Pennadex/PennadexParadox.DB" >/dev/null ||
    { echo "FAIL: pennadex-db cannot create the empty contact table"; exit 1; }
if [ -f "$protected" ]; then
    cp "$protected" "$root/locked/Pennadex/PennadexParadox.DB"
else
    rm -rf "$root/locked"
fi

start_xvfb "$root"
export HOME=$root
export XDG_RUNTIME_DIR=$root
start_openbox "$root"

dbus-run-session -- "$python" "$client" "$program" "$helper" "$tool" "$launcher" "$root" $drag_source 2>"$root/session.log"
code=$?
if [ "$code" != 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log" 2>/dev/null
    echo "--- session output"
    grep -v 'Failed to set fd limit' "$root/session.log"
fi
exit "$code"
