#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Contact files in and out of the built program under Xvfb and openbox, driven with xdotool: a vCard file dragged
# from another program (a real XDND drag) onto the list viewer and added; a long file dragged, its progress shown and
# stopped with nothing added; the viewer's records exported from the grid's context menu (Shift+F10) through the
# file dialog, and read back by pennadex-db import unchanged.
# Usage: run-transfer.sh PENNADEX CONTACT-TABLE-HELPER PENNADEX-DB DRAG-SOURCE SCREENSHOT-DIR
# Exit 77 (skipped) when Xvfb, openbox or xdotool is missing.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
tool=$(realpath "$3")
source=$(realpath "$4")
shots=$(realpath -m "$5")

require "xvfb openbox xdotool x11-utils python3" Xvfb openbox xdotool xwininfo python3

start_session
mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"
"$helper" create "$table" || { echo "FAIL: cannot create the contact table"; exit 1; }

start_xvfb "$root"
export HOME=$root
start_openbox "$root"

shot() {
    if command -v import >/dev/null; then
        import -window root "$shots/$1.png" 2>/dev/null || echo "note: screenshot $1 failed"
    fi
}

count() { "$helper" dump "$table" | grep -c .; }
records_are() { [ "$(count)" = "$1" ]; }

# drag FILE X Y: drags FILE from the drag source to the screen point X,Y with the mouse, as a user does from a file
# manager; prints what the source was told ("copied" or "refused").
# Its steps go to the test's output, so that a drag that hangs shows where.
drag() { python3 "$here/drag-file.py" "$source" "$@"; }

cd "$root/work"
"$program" >"$root/pennadex.log" 2>&1 &
app=$!
pids+=($app)
bar=$(window Pennadex) || { fail "the search bar did not appear"; cat "$root/pennadex.log"; exit 1; }
until_true 60 framed "$bar" || fail "the window manager did not frame the search bar"
xdotool mousemove --window "$bar" 261 20 click 1
list=$(window "PennaDex Data Viewer") || { fail "Lista opened no viewer"; exit 1; }
# Framed, the viewer stays where it is: the drops aim at its middle.
until_true 60 framed "$list" || fail "the window manager did not frame the viewer"
eval "$(xdotool getwindowgeometry --shell "$list" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
gx=$((X + WIDTH / 2))
gy=$((Y + HEIGHT / 2))

# A vCard file dragged onto the viewer: the import window tells what it adds; Enter takes "Aggiungi solo i nuovi", as
# one of the two is in the table already, and the window, titled "Importazione conclusa", says what it did.
cat >"$root/amici.vcf" <<'CARDS'
BEGIN:VCARD
VERSION:3.0
N:Gialli;Carla;;;
FN:Carla Gialli
TEL;TYPE=CELL:3489990000
ADR;TYPE=HOME:;;Via Roma 1;Milano;;20100;Italia
END:VCARD
BEGIN:VCARD
VERSION:3.0
N:Rossi;Mario;;;
FN:Mario Rossi
TEL;TYPE=HOME:0612345
TEL;TYPE=CELL:3331234567
EMAIL:mario@example.org
END:VCARD
CARDS
outcome=$(drag "$root/amici.vcf" "$gx" "$gy")
[ "$outcome" = copied ] && pass "the viewer took the dragged vCard file" || fail "drag of the vCard file: '$outcome'"
if dialog=$(window "Importa contatti"); then
    pass "the drop opened the import window"
    shot 10-import-dialog
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    xdotool key Return
    if closing=$(window "Importazione conclusa"); then
        pass "Aggiungi solo i nuovi ended with the import window saying so"
        shot 11-imported
        xdotool key Return
        until_true 60 gone "$closing" && pass "Enter closed it" || fail "the import window stayed"
    else
        fail "the import did not end"
    fi
    until_true 60 records_are 5 && pass "only the new contact was added" || fail "$(count) records, expected 5"
    "$helper" dump "$table" | grep -q "^Carla	Gialli		3489990000" && pass "Carla Gialli is in the table" ||
        fail "Carla Gialli is not in the table: $("$helper" dump "$table")"
else
    fail "no import window after the drop; windows shown: $(for w in $(xdotool search --name . 2>/dev/null); do printf '[%s] ' "$(xdotool getwindowname "$w")"; done)"
    shot 10-no-import-dialog
fi

# A file of another kind: the viewer refuses the drag.
echo "testo" >"$root/appunti.txt"
outcome=$(drag "$root/appunti.txt" "$gx" "$gy" --refusal-expected)
[ "$outcome" = refused ] && pass "a .txt file is refused" || fail "drag of a .txt file: '$outcome'"
# The drag source has been told "refused" by the viewer itself, so a window it would have opened is open by now.
hidden "Importa contatti" && pass "no import window for it" || fail "an import window opened for a .txt file"

# A long file, still being read when the progress shows: the progress shows, and Interrompi (which has the focus)
# stops it with nothing added. The file is a named pipe fed a few thousand lines at a time, as a slow network share
# gives them, and its reading ends only when the feed does: however fast this machine reads, it is still reading
# when Interrompi is pressed.
printf '\xEF\xBB\xBFNome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\n' >"$root/intestazione.csv"
awk 'BEGIN { for (i = 1; i <= 2000; ++i) print "Nome" i ",Cognome" i ",06" i ",,,una nota," }' >"$root/righe.csv"
mkfifo "$root/grande.csv"
python3 "$here/slow-pipe.py" "$root/grande.csv" "$root/intestazione.csv" "$root/righe.csv" 2>"$root/feed.log" &
feeder=$!
pids+=($feeder)
outcome=$(drag "$root/grande.csv" "$gx" "$gy")
[ "$outcome" = copied ] && pass "the viewer took the long file" || fail "drag of the long file: '$outcome'"
if dialog=$(window "Importa contatti"); then
    # The window shows once the reading has gone on for a moment, on its progress page with Interrompi focused; the
    # reading goes on until the import lets go of the pipe.
    shot 12-progress
    ended "$feeder" && fail "the feed of the long file ended before the stop: $(cat "$root/feed.log")"
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    xdotool key space
    if closing=$(window "Importazione interrotta"); then
        pass "Interrompi stopped the import, and the window says so"
        xdotool key Return
        until_true 60 gone "$closing" || fail "the import window stayed after Enter"
    else
        fail "the import window did not say it stopped"
    fi
    # The feed ends when the import closes the pipe.
    until_true 30 ended "$feeder" && pass "the import let go of the file" || fail "the import still reads the stopped file"
    [ "$(count)" = 5 ] && pass "nothing of the stopped file was added" || fail "$(count) records after the stop"
else
    fail "no import window for the long file"
fi

# The context menu by Shift+F10 on the grid, its first entry, a path typed into the file dialog.
xdotool windowactivate --sync "$list" 2>/dev/null
xdotool mousemove --window "$list" 40 28 click 1
windows_before=$(shown_by "$app")
xdotool key shift+F10
more_windows() { (($(shown_by "$app") > windows_before)); }
until_true 60 more_windows || fail "Shift+F10 showed no menu"
shot 13-context-menu
xdotool key Down Return
if save=$(window "Esporta come vCard 3.0"); then
    pass "the menu's first entry asked for a file"
    shot 14-file-dialog
    xdotool windowactivate --sync "$save" 2>/dev/null
    xdotool key ctrl+a
    xdotool type --delay 20 "$root/esportati.vcf"
    xdotool key Return
    until_true 60 gone "$save" || fail "the file dialog stayed"
else
    fail "no file dialog after the menu"
fi
# Written whole or not at all (a file saved under another name and renamed).
if until_true 60 test -s "$root/esportati.vcf"; then
    pass "the export wrote esportati.vcf"
    "$tool" create "$root/copia.DB" >/dev/null || fail "pennadex-db create failed"
    "$tool" import "$root/copia.DB" "$root/esportati.vcf" >"$root/import.out" 2>&1 ||
        fail "pennadex-db import of the export failed: $(cat "$root/import.out")"
    if [ "$("$helper" dump "$root/copia.DB")" = "$("$helper" dump "$table")" ]; then
        pass "pennadex-db import reads the export back to the same five records"
    else
        fail "the export read back differs:"
        diff <("$helper" dump "$table") <("$helper" dump "$root/copia.DB")
    fi
else
    fail "no exported file"
fi

xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool key alt+F4
until_true 60 ended "$app" || fail "the program was still running after its search bar was closed"

if [ "$failures" != 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log"
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
