#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The import window takes its choice once, in the built program under Xvfb and openbox: two copies of the program on
# one table, a file dragged from another program onto the first one's viewer and "Aggiungi tutti" double-clicked with
# the mouse, another file dropped on the second one and Enter pressed twice; pennadex-db then finds every contact of
# each file in the table once. The buttons are found through the accessibility tree (AT-SPI, in a private D-Bus
# session), pressed with xdotool. Screenshots of the choice and of the window's closing word.
# Usage: run-import-once.sh PENNADEX CONTACT-TABLE-HELPER PENNADEX-DB DRAG-SOURCE SCREENSHOT-DIR
# Exit 77 (skipped) when Xvfb, openbox, xdotool, the D-Bus session tools, at-spi2-core or pyatspi is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
tool=$(realpath "$3")
source=$(realpath "$4")
shots=$(realpath -m "$5")
client="$(dirname "$(realpath "$0")")/import-once-client.py"

require "xvfb openbox xdotool x11-utils dbus-daemon dbus-bin" \
    Xvfb openbox xdotool xwininfo dbus-run-session dbus-send
require_atspi

start_session
mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
"$helper" create "$root/Pennadex/PennadexParadox.DB" || { echo "FAIL: cannot create the contact table"; exit 1; }

start_xvfb "$root"
export HOME=$root
export XDG_RUNTIME_DIR=$root
start_openbox "$root"

dbus-run-session -- "$python" "$client" "$program" "$helper" "$tool" "$source" "$launcher" "$root" "$shots" \
    2>"$root/session.log"
code=$?
if [ "$code" != 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log" 2>/dev/null
    echo "--- session output"
    grep -v 'Failed to set fd limit' "$root/session.log"
fi
exit "$code"
