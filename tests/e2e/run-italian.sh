#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Walks the built program's windows and dialogs over AT-SPI, as a screen reader reads them, and fails on any visible
# text in English other than the texts the program keeps as they always were ("About", "Confirm", the engine's
# messages, ...): the search bar, a search and the list, the grid's and a text box's context menus, the export's
# file dialog and its question before replacing a file, About, the error box, the password dialog and the import
# window; then, on a table synchronised with a Radicale address book, the synchronisation's password dialog, the
# viewer's status line with a conflict, the conflicts' dialog, and the status line of a synchronisation that failed
# (the server gone). Screenshots of the dialogs, the menus and the status lines go to SCREENSHOTS.
# Usage: run-italian.sh PENNADEX CONTACT-TABLE-HELPER SAMPLES-DIR DRAG-SOURCE SCREENSHOTS PENNADEX-DB
# Exit 77 (skipped) when Xvfb, openbox, xdotool, ImageMagick, the D-Bus session tools, at-spi2-core, pyatspi,
# radicale or curl is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
protected="$3/paradox/samples/encrypt/encrypted.db"
drag_source=$(realpath "$4")
shots=$(realpath -m "$5")
tool=$(realpath -m "$6")
client="$(dirname "$(realpath "$0")")/italian-client.py"

require "xvfb openbox xdotool x11-utils imagemagick dbus-daemon dbus-bin radicale curl" \
    Xvfb openbox xdotool xwininfo import dbus-run-session dbus-send radicale curl
require_atspi
[ -x "$tool" ] || { echo "FAIL: $tool is not built"; exit 1; }

start_session
mkdir -p "$shots"
rm -f "$shots"/*.png

# The four-contact table; a folder where the table should be (the system's error in the error box); a protected table.
for place in full broken locked synced other; do
    mkdir -p "$root/$place/work" "$root/$place/Pennadex"
done
"$helper" create "$root/full/Pennadex/PennadexParadox.DB" || { echo "FAIL: cannot create the contact table"; exit 1; }
mkdir -p "$root/broken/Pennadex/PennadexParadox.DB"
if [ -f "$protected" ]; then
    cp "$protected" "$root/locked/Pennadex/PennadexParadox.DB"
else
    rm -rf "$root/locked"
fi
# A table synchronised with an address book, and a contact changed both in it and, through another table synchronised
# with the same address book, on the server: the program's synchronisation finds a conflict. The server's password
# and process go to files the walk reads.
sync_password='g7 Ruta:viola'
start_radicale "$root/server" alice "$sync_password" ||
    { echo "FAIL: Radicale did not start"; tail -n 20 "$root/server/log"; exit 1; }
printf '%s\n' "$sync_password" >"$root/sync-password"
echo "$radicale_pid" >"$root/radicale.pid"
printf 'Nome\tCognome\tTelefono\nMario\tRossi\t0612345\nRosa\tBianchi\t0298765\n' >"$root/synced.tsv"
for place in synced other; do
    table="$root/$place/Pennadex/PennadexParadox.DB"
    if ! "$tool" create "$table" >/dev/null ||
        { [ "$place" = synced ] && ! "$tool" import --format tsv "$table" "$root/synced.tsv" >/dev/null; } ||
        ! printf '%s\n' "$sync_password" |
        "$tool" sync --url "$server/" --user alice --password-stdin "$table" >>"$root/sync.log" 2>&1; then
        echo "FAIL: cannot join the $place table to the address book"
        cat "$root/sync.log"
        exit 1
    fi
done
if ! "$tool" update "$root/other/Pennadex/PennadexParadox.DB" "Cognome = 'Rossi'" "Telefono=06 111" >/dev/null ||
    ! printf '%s\n' "$sync_password" |
    "$tool" sync --password-stdin "$root/other/Pennadex/PennadexParadox.DB" >>"$root/sync.log" 2>&1 ||
    ! "$tool" update "$root/synced/Pennadex/PennadexParadox.DB" "Cognome = 'Rossi'" "Telefono=06 222" >/dev/null; then
    echo "FAIL: cannot change Rossi on both sides"
    cat "$root/sync.log"
    exit 1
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
