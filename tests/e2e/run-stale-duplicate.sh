#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two copies of the program on one table that holds two identical contacts (Mario Rossi 06 111 / 333 1, first and
# third), driven with xdotool under Xvfb and openbox, the table checked with `pennadex-db export`:
# - A changes the first Mario's mobile number to 333 2 and moves on; B, whose list still shows both as they were, is
#   clicked on the first Mario's mobile number and typed into. B cannot tell which of the two A changed: the edit is
#   refused with the engine's "changed by another user" box, B's list then shows the table as it is now, and nothing
#   B typed is written, to either of them.
# - B, clicked on the second Mario and typed into once it shows the table as it is, changes that one.
# Cells are found through the program's accessibility tree (grid-where.py), so the programs run with Qt's AT-SPI
# bridge on in a private D-Bus session of their own. Every wait is for a state: a window, a cell's text, the table.
# Usage: run-stale-duplicate.sh PENNADEX PENNADEX-DB SCREENSHOT-DIR
# Exit 77 (skipped) when a tool it needs is missing.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/x-session.sh"

program=$(realpath "$1")
tool=$(realpath -m "$2")
shots=$(realpath -m "$3")
where="$here/grid-where.py"

require "xvfb openbox xdotool x11-utils dbus-daemon dbus-bin imagemagick" \
    Xvfb openbox xdotool xwininfo dbus-run-session dbus-send import
require_atspi
[ -x "$tool" ] || { echo "FAIL: $tool is not built"; exit 1; }
in_private_bus "$@"

start_session
mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"
start_xvfb "$root"
export HOME=$root XDG_RUNTIME_DIR=$root
start_openbox "$root"
start_a11y_bus

# The contacts, as `pennadex-db export --format tsv` prints them.
header=$'Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro'
mario=$'Mario\tRossi\t06 111\t333 1\t\t\t'
luigi=$'Luigi\tVerdi\t\t\t\t\t'
anna=$'Anna\tBianchi\t\t\t\t\t'
with_cell() { printf 'Mario\tRossi\t06 111\t%s\t\t\t' "$1"; }
printf '%s\n' "$header" "$mario" "$luigi" "$mario" "$anna" >"$root/fixture.tsv"
"$tool" create "$table" >/dev/null && "$tool" import --format tsv "$table" "$root/fixture.tsv" >/dev/null 2>&1 ||
    { echo "FAIL: cannot make the contact table"; exit 1; }

# contents: the table's records in table order, as export prints them, without the header.
contents() { "$tool" export --format tsv "$table" | tail -n +2; }
table_is() { [ "$(contents 2>/dev/null)" = "$(printf '%s\n' "$@")" ]; }
# expect_table WHAT RECORD...: the table comes to hold exactly these records, in this order, within 30 s.
expect_table() {
    local what=$1 got expected
    shift
    until_true 60 table_is "$@"
    got=$(contents 2>&1)
    expected=$(printf '%s\n' "$@")
    if [ "$got" = "$expected" ]; then
        pass "$what: the table holds the $# records expected"
    else
        fail "$what: the table differs from what was expected (- expected, + exported):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | grep '^[<>]' | sed 's/^</   -/; s/^>/   +/' |
            cat -A | sed 's/\^I/ | /g; s/\$$//'
    fi
}
expect_table "the table made" "$mario" "$luigi" "$mario" "$anna"

shot() {
    import -window root "$shots/$1.png" 2>/dev/null || fail "screenshot $1 could not be taken"
    echo "screenshot: $shots/$1.png"
}

# The programs, by name (A, B): process id, search bar and list viewer.
declare -A pid bar viewer
# windows NAME TITLE COUNT: prints the visible windows of the program titled exactly TITLE once there are COUNT.
windows() {
    local found
    found=$(xdotool search --all --onlyvisible --pid "${pid[$1]}" --name "^${2}\$" 2>/dev/null)
    [ "$(printf '%s\n' "$found" | grep -c .)" -ge "$3" ] && printf '%s\n' "$found"
}
wait_windows() {
    local name=$1 title=$2 count=$3
    until_true 60 windows "$name" "$title" "$count" >/dev/null && windows "$name" "$title" "$count"
}
rows_of() { "$python" "$where" rows "${pid[$1]}"; }
# cell_shows NAME ROW COLUMN TEXT: the grid's visible row ROW (from 1) shows TEXT in column COLUMN (from 1).
cell_shows() { [ "$(rows_of "$1" 2>/dev/null | sed -n "${2}p" | cut -f"$3")" = "$4" ]; }
browsing() { local state; state=$("$python" "$where" state "${pid[$1]}" 2>/dev/null) && [ -z "$state" ]; }
editing() { [ "$("$python" "$where" state "${pid[$1]}" 2>/dev/null)" = "Record in modifica" ]; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
ended() { ! kill -0 "$1" 2>/dev/null; }
focus_viewer() { xdotool windowactivate --sync "${viewer[$1]}" 2>/dev/null; }

# click_cell NAME NOME COLUMN [N]: a click on a cell of the (Nth) row whose Nome shows NOME.
click_cell() {
    local at x y
    focus_viewer "$1"
    at=$("$python" "$where" cell "${pid[$1]}" "$2" "$3" "${4:-1}") || {
        fail "$1: no cell $3 in row ${4:-1} of '$2'"
        return 1
    }
    read -r x y <<<"$at"
    xdotool mousemove "$x" "$y" click 1
}

# start NAME X Y: starts the program, opens the list with Lista and moves the list viewer to X,Y.
start() {
    local name=$1
    (cd "$root/work" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb exec "$program" >>"$root/$name.log" 2>&1) &
    pid[$name]=$!
    pids+=($!)
    bar[$name]=$(wait_windows "$name" Pennadex 1) || { fail "$name: the search bar did not appear"; return 1; }
    xdotool mousemove --window "${bar[$name]}" 261 20 click 1
    viewer[$name]=$(wait_windows "$name" "PennaDex Data Viewer" 1) || {
        shot "$name-no-viewer"
        fail "$name: Lista opened no viewer"
        return 1
    }
    xdotool windowmove --sync "${viewer[$name]}" "$2" "$3"
    until_true 60 cell_shows "$name" 4 1 Anna || { fail "$name: the list does not show the contacts: $(rows_of "$name")"; return 1; }
}

# stop NAME: closes the program's search bar, which ends the program.
stop() {
    local name=$1
    xdotool windowactivate --sync "${bar[$name]}" 2>/dev/null
    xdotool key alt+F4
    if until_true 60 ended "${pid[$name]}"; then
        wait "${pid[$name]}" || fail "$name ended with code $?"
    else
        shot "$name-still-running"
        fail "$name was still running 30 s after its search bar was closed"
    fi
}

run() {
    start A 20 20 || return
    start B 560 520 || return

    echo "== A changes the first Mario's mobile number and moves on"
    click_cell A Mario TelefonoCell 1 || return
    focus_viewer A
    xdotool type --delay 50 "333 2"
    until_true 60 editing A || fail "A: typing started no edit"
    xdotool key Down
    expect_table "A's change saved" "$(with_cell "333 2")" "$luigi" "$mario" "$anna"
    cell_shows B 1 4 "333 1" || fail "B read the table again before it was used: $(rows_of B | tr '\t\n' '|;')"

    echo "== B, not read again, is clicked on the first Mario's mobile number and typed into"
    click_cell B Mario TelefonoCell 1 || return
    focus_viewer B
    xdotool type --delay 50 7
    local boxes box text
    if ! boxes=$(wait_windows B Pennadex 2); then
        shot stale-duplicate-no-error
        fail "B: typing into the changed duplicate showed no error box; the grid shows: $(rows_of B | tr '\t\n' '|;')"
        return
    fi
    shot stale-duplicate-error
    text=$("$python" "$where" alert "${pid[B]}" Pennadex)
    # The second line names the table as the program opened it; the box ends its text with a full stop.
    if [ "$(printf '%s\n' "$text" | sed -n 1p)" = "Record was changed by another user." ] &&
        [ "$(printf '%s\n' "$text" | grep -c .)" = 2 ] &&
        printf '%s\n' "$text" | sed -n 2p | grep -qx 'Table: \(.*/\)\?PennadexParadox\.DB\.\?'; then
        pass "B: the error box says the record was changed by another user, and names the table"
    else
        fail "B: the error box says: $text"
    fi
    box=$(printf '%s\n' "$boxes" | grep -vx "${bar[B]}" | head -n1)
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return
    until_true 60 gone "$box" || fail "B: the error box did not close on Return"
    if until_true 60 cell_shows B 1 4 "333 2"; then
        pass "B: after the error the list shows the first Mario as A saved him"
    else
        fail "B: after the error the list shows: $(rows_of B | tr '\t\n' '|;')"
    fi
    shot stale-duplicate-after-ok
    until_true 60 browsing B || fail "B: after the error the grid is not browsing but editing, with nothing to save"
    expect_table "after B's refused edit" "$(with_cell "333 2")" "$luigi" "$mario" "$anna"

    echo "== B, now showing the table as it is, is clicked on the second Mario and typed into"
    click_cell B Mario TelefonoCell 2 || return
    focus_viewer B
    xdotool type --delay 50 7
    until_true 60 editing B || fail "B: typing into the second Mario started no edit"
    xdotool key Up
    expect_table "B's edit of the second Mario" "$(with_cell "333 2")" "$luigi" "$(with_cell 7)" "$anna"
    shot stale-duplicate-second-edited
    [ "$(xdotool search --all --onlyvisible --pid "${pid[B]}" --name '^Pennadex$' | grep -c .)" = 1 ] ||
        fail "B: a message box is open after the edit of the second Mario"

    stop B
    stop A
    expect_table "programs closed" "$(with_cell "333 2")" "$luigi" "$(with_cell 7)" "$anna"
}
run

if [ "$failures" -gt 0 ]; then
    for name in A B; do
        [ -s "$root/$name.log" ] && { echo "--- output of $name"; cat "$root/$name.log"; }
    done
    echo "$failures check(s) failed; screenshots in $shots"
    exit 1
fi
echo "all checks passed; screenshots in $shots"
