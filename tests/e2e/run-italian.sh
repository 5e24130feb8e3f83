#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Walks the built program's windows and dialogs over AT-SPI, as a screen reader reads them, and fails on any visible
# text in English other than the texts the program keeps as they always were ("About", "Confirm", the engine's
# messages, ...): the search bar, a search and the list, the grid's and a text box's context menus, the export's
# file dialog and its question before replacing a file, About, the error box, the password dialog and the import
# window. Screenshots of the file dialog and the context menus go to SCREENSHOTS.
# Usage: run-italian.sh PENNADEX CONTACT-TABLE-HELPER SAMPLES-DIR DRAG-SOURCE SCREENSHOTS
# Exit 77 (skipped) when Xvfb, openbox, xdotool, ImageMagick, the D-Bus session tools, at-spi2-core or pyatspi is
# missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
protected="$3/paradox/samples/encrypt/encrypted.db"
drag_source=$(realpath "$4")
shots=$(realpath -m "$5")
client="$(dirname "$(realpath "$0")")/italian-client.py"

require "xvfb openbox xdotool x11-utils imagemagick dbus-daemon dbus-bin" \
    Xvfb openbox xdotool xwininfo import dbus-run-session dbus-send
require_atspi

start_session
mkdir -p "$shots"
rm -f "$shots"/*.png

# The four-contact table; a folder where the table should be (the system's error in the error box); a protected table.
for place in full broken locked; do
    mkdir -p "$root/$place/work" "$root/$place/Pennadex"
done
"$helper" create "$root/full/Pennadex/PennadexParadox.DB" || { echo "FAIL: cannot create the contact table"; exit 1; }
mkdir -p "$root/broken/Pennadex/PennadexParadox.DB"
if [ -f "$protected" ]; then
    cp "$protected" "$root/locked/Pennadex/PennadexParadox.DB"
else
    rm -rf "$root/locked"
fi
# The user's home, with the documents folder the export opens in.
mkdir -p "$root/home/Documents"

start_xvfb "$root"
export HOME=$root/home
export XDG_RUNTIME_DIR=$root
unset XDG_CONFIG_HOME XDG_DATA_HOME
start_openbox "$root"

dbus-run-session -- "$python" "$client" "$program" "$launcher" "$root" "$drag_source" "$shots" 2>"$root/session.log"
code=$?
if [ "$code" != 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log" 2>/dev/null
    echo "--- session output"
    grep -v 'Failed to set fd limit' "$root/session.log"
fi
exit "$code"
