#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What edits in the list viewer's grid write to the table, driven with xdotool under Xvfb and openbox and checked
# afterwards with `pennadex-db export`:
# - new records posted with the navigator's Registra button while the cell editor stays open, then a second new
#   record made the same way (with Insert, with Down on the last row, with Tab past its last cell): both are
#   added, no contact changes;
# - two programs on one table: one deletes the record the other is about to edit; the edit is refused with the
#   "deleted by another user" box and nothing is written, not even after moving on.
# Cells and buttons are found through the program's accessibility tree (grid-where.py), so the program runs with
# Qt's AT-SPI bridge on in a private D-Bus session of its own.
# Usage: run-grid-writes.sh PENNADEX PENNADEX-DB SCREENSHOT-DIR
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

# The rest runs in a private D-Bus session, which ends with it. Its daemon, run as root, says that it may not raise
# its file limit: that is not ours to report.
if [ -z "${GRID_WRITES_SESSION:-}" ]; then
    GRID_WRITES_SESSION=1 dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
    exit
fi

start_session
mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"

start_xvfb "$root"
export HOME=$root XDG_RUNTIME_DIR=$root
start_openbox "$root"

"$launcher" --launch-immediately >/dev/null 2>&1 &
pids+=($!)
until_true 60 accessibility_bus_running || { echo "FAIL: the accessibility bus did not start"; exit 1; }

# The five contacts every case starts from, as `pennadex-db export --format tsv` prints them.
header=$'Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro'
mario=$'Mario\tRossi\t0612345\t3331234567\tmario@example.org\t\t'
rosa=$'Rosa\tBianchi\t0298765\t\t\tvicina\t'
luca=$'Luca\tMarrosu\t070111\t3471112222\tluca@example.org\t\t333999'
anna=$'Anna\tVerdi\t333000\t\tanna@example.org\tcollega\t'
giulia=$'Giulia\tFerri\t\t3289876543\t\t\t'
fixture=$(printf '%s\n' "$header" "$mario" "$rosa" "$luca" "$anna" "$giulia")

# fresh_table: the contact table holding just the five contacts.
fresh_table() {
    rm -f "$root"/Pennadex/*
    printf '%s\n' "$fixture" >"$root/fixture.tsv"
    if ! "$tool" create "$table" >/dev/null || ! "$tool" import --format tsv "$table" "$root/fixture.tsv" >/dev/null; then
        echo "FAIL: cannot make the contact table"
        exit 1
    fi
    [ "$(contents)" = "$(printf '%s\n' "$mario" "$rosa" "$luca" "$anna" "$giulia" | sort)" ] ||
        { echo "FAIL: the new table holds"; contents; exit 1; }
}

# contents: the table's records as export prints them, without the header, sorted (the order is not checked).
contents() {
    "$tool" export --format tsv "$table" | tail -n +2 | sort
}

# expect_table WHAT RECORD...: the table holds exactly these records.
expect_table() {
    local what=$1 got expected
    shift
    got=$(contents 2>&1)
    expected=$(printf '%s\n' "$@" | sort)
    if [ "$got" = "$expected" ]; then
        pass "$what: the table holds the $# expected contacts"
    else
        fail "$what: the table differs from what was expected (- expected, + exported):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | grep '^[<>]' | sed 's/^</   -/; s/^>/   +/' |
            cat -A | sed 's/\^I/ | /g; s/\$$//'
    fi
}

shot() {
    import -window root "$shots/$1.png" 2>/dev/null || fail "screenshot $1 could not be taken"
    echo "screenshot: $shots/$1.png"
}

# Windows of one program whose title is exactly TITLE, waiting up to 60 s for COUNT of them.
windows_of() {
    local pid=$1 title=$2 count=$3 found="" end=$((SECONDS + 60))
    while :; do
        found=$(xdotool search --all --onlyvisible --pid "$pid" --name "^${title}\$" 2>/dev/null)
        [ "$(printf '%s\n' "$found" | grep -c .)" -ge "$count" ] && break
        ((SECONDS < end)) || break
        sleep 0.1
    done
    printf '%s\n' "$found"
    [ "$(printf '%s\n' "$found" | grep -c .)" -ge "$count" ]
}

# The programs running, by name (A, B): process id, search bar and list viewer.
declare -A pid bar viewer

rows_of() { "$python" "$where" rows "${pid[$1]}"; }
state_of() { "$python" "$where" state "${pid[$1]}"; }
shows_nome() { rows_of "$1" 2>/dev/null | cut -f1 | grep -qx "$2"; }
lacks_nome() { local rows; rows=$(rows_of "$1" 2>/dev/null) && ! printf '%s\n' "$rows" | cut -f1 | grep -qx "$2"; }
browsing() { local state; state=$(state_of "$1" 2>/dev/null) && [ -z "$state" ]; }
inserting() { [ "$(state_of "$1" 2>/dev/null)" = "Record in inserimento" ]; }
# doing NAME: what the grid says it is doing, for a failure's message.
doing() { local state; state=$(state_of "$1" 2>&1); echo "${state:-browsing}"; }

focus_viewer() { xdotool windowactivate --sync "${viewer[$1]}" 2>/dev/null; }

# click_cell NAME NOME COLUMN: a click on a cell of the row whose Nome shows NOME.
click_cell() {
    local at x y
    focus_viewer "$1"
    at=$("$python" "$where" cell "${pid[$1]}" "$2" "$3") || { fail "$1: no cell $3 in the row of '$2'"; return 1; }
    read -r x y <<<"$at"
    xdotool mousemove "$x" "$y" click 1
}

# click_button NAME BUTTON: a click on the navigator's button.
click_button() {
    local at x y
    focus_viewer "$1"
    at=$("$python" "$where" button "${pid[$1]}" "$2") || { fail "$1: no navigator button $2"; return 1; }
    read -r x y <<<"$at"
    xdotool mousemove "$x" "$y" click 1
}

# start NAME X Y: starts the program, opens the list with Lista and moves the list viewer to X,Y. A program that
# did not get that far is ended.
start() {
    local name=$1
    (cd "$root/work" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb exec "$program" >>"$root/$name.log" 2>&1) &
    pid[$name]=$!
    pids+=($!)
    if ! bar[$name]=$(windows_of "${pid[$name]}" Pennadex 1); then
        fail "$name: the search bar did not appear"
        abandon "$name"
        return 1
    fi
    xdotool mousemove --window "${bar[$name]}" 261 20 click 1
    if ! viewer[$name]=$(windows_of "${pid[$name]}" "PennaDex Data Viewer" 1); then
        shot "$name-no-viewer"
        fail "$name: Lista opened no viewer"
        abandon "$name"
        return 1
    fi
    xdotool windowmove --sync "${viewer[$name]}" "$2" "$3"
    until_true 60 shows_nome "$name" Giulia ||
        fail "$name: the list does not show the five contacts: $(rows_of "$name")"
}

abandon() {
    kill "${pid[$1]}" 2>/dev/null
    wait "${pid[$1]}" 2>/dev/null
}

# stop NAME: closes the program's search bar, which saves what is pending and ends the program.
stop() {
    local name=$1
    xdotool windowactivate --sync "${bar[$name]}" 2>/dev/null
    xdotool key alt+F4
    if until_true 60 ended "${pid[$name]}"; then
        wait "${pid[$name]}" || fail "$name ended with code $?"
    else
        shot "$name-still-running"
        fail "$name was still running 60 s after its search bar was closed"
        abandon "$name"
    fi
}

# --- New records posted with the editor open. Each case: click START's Nome, then twice: KEYS (comma-separated),
# type a first name, Registra. Insert makes the new record before the current one; Down on the last record, and Tab
# past its last cell, append one.
new_record_cases=(
    # case      START   KEYS                                first names typed
    "insert     Luca    Insert                              Primo   Secondo"
    "append     Giulia  Down                                Terzo   Quarto"
    "tab        Giulia  Tab,Tab,Tab,Tab,Tab,Tab,Tab         Quinto  Sesto"
)
for case in "${new_record_cases[@]}"; do
    read -r name start key first second <<<"$case"
    IFS=, read -ra keys <<<"$key"
    echo "== $name: $key twice from $start, each new record posted with Registra while the editor is open"
    fresh_table
    start A 280 148 || continue
    click_cell A "$start" Nome
    for word in "$first" "$second"; do
        focus_viewer A
        xdotool key "${keys[@]}"
        until_true 60 inserting A ||
            fail "$name: after $key the grid is not inserting but $(doing A)"
        # The typed text stays in the cell editor until Registra posts it.
        xdotool type --delay 50 "$word"
        click_button A Registra
        until_true 60 browsing A || fail "$name: after Registra the grid is not browsing but $(doing A)"
        until_true 60 shows_nome A "$word" ||
            fail "$name: '$word' posted, the grid shows: $(rows_of A | cut -f1 | xargs)"
    done
    shot "$name-grid"
    shown=$(rows_of A | cut -f1 | sort | xargs)
    if [ "$shown" = "$(printf '%s\n' Mario Rosa Luca Anna Giulia "$first" "$second" | sort | xargs)" ]; then
        pass "$name: the grid shows the five contacts, $first and $second"
    else
        fail "$name: the grid shows the first names $shown"
    fi
    expect_table "$name, programs still open" "$mario" "$rosa" "$luca" "$anna" "$giulia" \
        "$first"$'\t\t\t\t\t\t' "$second"$'\t\t\t\t\t\t'
    stop A
    expect_table "$name, programs closed" "$mario" "$rosa" "$luca" "$anna" "$giulia" \
        "$first"$'\t\t\t\t\t\t' "$second"$'\t\t\t\t\t\t'
done

# --- B is about to edit Rosa's surname when A deletes Rosa.
echo "== deleted meanwhile: B edits Rosa, whom A deleted"
fresh_table
if ! start A 20 20; then
    :
elif ! start B 560 520; then
    abandon A
else
    click_cell B Rosa Cognome
    click_cell A Rosa Nome
    focus_viewer A
    xdotool key ctrl+Delete
    if confirm=$(windows_of "${pid[A]}" Confirm 1); then
        xdotool windowactivate --sync "$confirm" 2>/dev/null
        xdotool key Return
    else
        fail "A: Ctrl+Delete asked for no confirmation"
    fi
    until_true 60 lacks_nome A Rosa || fail "A: Rosa is still in the grid: $(rows_of A | cut -f1 | xargs)"
    expect_table "deleted meanwhile, Rosa deleted by A" "$mario" "$luca" "$anna" "$giulia"

    focus_viewer B
    xdotool type --delay 50 K
    if boxes=$(windows_of "${pid[B]}" Pennadex 2); then
        shot deleted-meanwhile-error
        text=$("$python" "$where" alert "${pid[B]}" Pennadex)
        # The second line names the table as the program opened it; the box ends its text with a full stop.
        if [ "$(printf '%s\n' "$text" | sed -n 1p)" = "Record was deleted by another user." ] &&
            [ "$(printf '%s\n' "$text" | grep -c .)" = 2 ] &&
            printf '%s\n' "$text" | sed -n 2p | grep -qx 'Table: \(.*/\)\?PennadexParadox\.DB\.\?'; then
            pass "B: the error box says the record was deleted by another user, and names the table"
        else
            fail "B: the error box says: $text"
        fi
        box=$(printf '%s\n' "$boxes" | grep -vx "${bar[B]}" | head -n1)
        xdotool windowactivate --sync "$box" 2>/dev/null
        xdotool key Return
        until_true 60 gone "$box" || fail "B: the error box did not close on Return"
        until_true 60 lacks_nome B Rosa || fail "B: after the error the grid still shows Rosa"
        shot deleted-meanwhile-after-ok
    else
        shot deleted-meanwhile-error
        fail "B: typing into the deleted record showed no error box; the grid shows: $(rows_of B | tr '\t\n' '|;')"
    fi
    focus_viewer B
    xdotool key Down
    until_true 60 browsing B || fail "B: after Down the grid is not browsing but $(doing B)"
    shot deleted-meanwhile-grids
    if ! grid=$(rows_of B); then
        fail "B: the grid could not be read"
    elif printf '%s\n' "$grid" | tr '\t' '\n' | grep -qx K; then
        fail "B: a K is in the grid: $(printf '%s\n' "$grid" | tr '\t\n' '|;')"
    else
        pass "B: no K in the grid"
    fi
    expect_table "deleted meanwhile, after B's Down" "$mario" "$luca" "$anna" "$giulia"
    stop B
    stop A
    expect_table "deleted meanwhile, programs closed" "$mario" "$luca" "$anna" "$giulia"
fi

if [ "$failures" -gt 0 ]; then
    for log in "$root"/*.log; do
        case $log in */A.log | */B.log) [ -s "$log" ] && { echo "--- output of $(basename "$log" .log)"; cat "$log"; } ;; esac
    done
    echo "$failures check(s) failed; screenshots in $shots"
    exit 1
fi
echo "all checks passed; screenshots in $shots"
