#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the built program under Xvfb and openbox with xdotool: a search, a list, three About windows, an edit
# posted by moving to the next record, an edit left pending, then closing the search bar.
# Usage: run-e2e.sh PENNADEX CONTACT-TABLE-HELPER PENNADEX-DB SCREENSHOT-DIR
# Exit 77 (skipped) when Xvfb, openbox or xdotool is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
helper=$(realpath "$2")
tool=$(realpath -m "$3")
shots=$(realpath -m "$4")

require "xvfb openbox xdotool x11-utils" Xvfb openbox xdotool xwininfo xprop


start_session

mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"
"$helper" create "$table" || { echo "FAIL: cannot create the contact table"; exit 1; }

# A display of our own.
start_xvfb "$root"
export HOME=$root
start_openbox "$root"

shot() {
    if command -v import >/dev/null; then
        import -window root "$shots/$1.png" 2>/dev/null || echo "note: screenshot $1 failed"
    fi
}

# Visible top-level windows whose title is exactly TITLE (letter case ignored by xdotool), waiting up to 60 s for
# COUNT of them (exactly COUNT with a third argument "exactly").
windows() {
    local title=$1 count=$2 exactly=${3:-} found end=$((SECONDS + 60)) n
    while :; do
        found=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null)
        n=$(printf '%s\n' "$found" | grep -c .)
        if { [ -z "$exactly" ] && [ "$n" -ge "$count" ]; } || [ "$n" = "$count" ]; then
            printf '%s\n' "$found"
            return 0
        fi
        ((SECONDS < end)) || break
        sleep 0.1
    done
    printf '%s\n' "$found"
    return 1
}

# Outer (frame) geometry of a client window: "X Y WIDTH HEIGHT", from the client's place and the frame extents.
outer() {
    local id=$1 x y w h extents l r t b
    eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
        /^  Width:/{print "w="$2} /^  Height:/{print "h="$2}')"
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ',')
    read -r l r t b <<<"${extents:-0 0 0 0}"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

title_of() { xdotool getwindowname "$1"; }

# The window manager frames and places a window a moment after it appears: wait until it has framed it, and up to
# 60 s for the expected place.
check_outer() {
    local what=$1 id=$2 expected=$3 got end=$((SECONDS + 60))
    until_true 60 framed "$id"
    while :; do
        got=$(outer "$id")
        [ "$got" = "$expected" ] && break
        ((SECONDS < end)) || break
        sleep 0.1
    done
    if [ "$got" = "$expected" ]; then
        pass "$what at $got"
    else
        fail "$what: outer geometry $got, expected $expected (client: $(xdotool getwindowgeometry "$id" | tr '\n' ' '))"
    fi
}

cd "$root/work"
"$program" >"$root/pennadex.log" 2>&1 &
app=$!
pids+=($app)

bar=$(windows "Pennadex" 1) || { fail "the search bar did not appear"; cat "$root/pennadex.log"; exit 1; }
[ "$(title_of "$bar")" = "Pennadex" ] && pass "search bar titled Pennadex" || fail "search bar title $(title_of "$bar")"
until_true 60 framed "$bar" || fail "the window manager did not frame the search bar"
read -r _ _ barw barh <<<"$(xdotool getwindowgeometry "$bar" | awk '/Geometry/{split($2,a,"x"); print "0 0 "a[1]" "a[2]}')"
[ "$barw x $barh" = "342 x 42" ] && pass "search bar client area 342x42" || fail "search bar client area ${barw}x${barh}"
read -r bx by _ _ <<<"$(outer "$bar")"
[ "$bx $by" = "129 646" ] && pass "search bar at 129,646" || fail "search bar outer top-left $bx,$by"
shot 01-start

# The focus starts in the text box: typing and Enter run the search.
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool type --delay 50 "ros"
xdotool key Return
viewers=$(windows "PennaDex Data Viewer" 1) || fail "Enter in the text box opened no viewer"
search=$(printf '%s\n' "$viewers" | head -n1)
check_outer "search viewer" "$search" "280 148 699 140"
shot 02-search

# Lista, clicked with the mouse.
xdotool mousemove --window "$bar" 261 20 click 1
viewers=$(windows "PennaDex Data Viewer" 2) || fail "Lista opened no second viewer"
list=$(printf '%s\n' "$viewers" | grep -vx "$search" | head -n1)
check_outer "list viewer" "$list" "280 148 699 487"
shot 03-list

# Three clicks on "?": three About windows, one on top of the other. Each click waits for the window of the one
# before, so that no two make a double click.
for n in 1 2 3; do
    xdotool mousemove --window "$bar" 316 20 click 1
    abouts=$(windows "About" "$n" exactly) || fail "click $n on ? gave $(printf '%s\n' "$abouts" | grep -c .) About windows"
done
for id in $abouts; do
    until_true 60 framed "$id" || fail "the window manager did not frame an About window"
done
for id in $abouts; do
    read -r _ _ w h <<<"$(xdotool getwindowgeometry "$id" | awk '/Geometry/{split($2,a,"x"); print "0 0 "a[1]" "a[2]}')"
    [ "$w x $h" = "232 x 101" ] && pass "About client area 232x101" || fail "About client area ${w}x${h}"
    read -r ax ay _ _ <<<"$(outer "$id")"
    [ "$ax $ay" = "345 493" ] && pass "About at 345,493" || fail "About outer top-left $ax,$ay"
done
shot 04-about

# Only a close button: the window manager is told not to offer minimising or maximising (the functions of the
# Motif hints hold no 0x8 or 0x10).
for id in "$bar" "$search" $(printf '%s\n' "$abouts" | head -n1); do
    functions=$(xprop -id "$id" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | cut -d, -f2 | tr -d ' ')
    if [ -n "$functions" ] && [ $((functions & 0x18)) = 0 ] && [ $((functions & 0x20)) != 0 ]; then
        pass "$(title_of "$id"): close button only"
    else
        fail "$(title_of "$id"): window functions '$functions'"
    fi
done

# Close the About windows (Alt+F4 is the window manager's) so the list viewer can be worked with.
for id in $abouts; do
    xdotool windowactivate --sync "$id" 2>/dev/null
    xdotool key alt+F4
    until_true 60 gone "$id" || fail "an About window stayed after Alt+F4"
done
left=$(xdotool search --onlyvisible --name '^About$' | grep -c .)
[ "$left" = 0 ] && pass "About windows closed" || fail "$left About windows still shown after closing them"
kill -0 "$app" 2>/dev/null && pass "closing the About windows left the program running" ||
    fail "the program ended when the About windows were closed"

# In the list viewer: type over the first record's first name and post it by moving down. The program takes the
# click and the keys in the order they were made.
xdotool windowactivate --sync "$list" 2>/dev/null
xdotool mousemove --window "$list" 40 28 click 1
xdotool type --delay 50 "Zeta"
xdotool key Down
first_name() { "$helper" dump "$table" | head -n1 | cut -f1; }
first_is() { [ "$(first_name)" = "$1" ]; }
until_true 60 first_is Zeta && pass "Down posted the first name typed" || fail "after Down the first record's Nome is $(first_name)"
shot 05-posted
# Then type a note into the second record and leave it pending: closing the bar must keep it. The cell editor
# stays open on the new row; Enter closes it, so that Right moves between columns again.
xdotool key Return
xdotool key Right Right Right Right Right
xdotool type --delay 50 "nuova nota"
shot 06-pending

xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool key alt+F4
if until_true 60 ended "$app"; then
    wait "$app"
    code=$?
    [ "$code" = 0 ] && pass "closing the search bar ended the program" || fail "the program ended with code $code"
else
    shot 07-still-running
    fail "the program was still running 60 s after its search bar was closed"
fi

# What the table holds afterwards.
if [ -x "$tool" ]; then
    contents=$("$tool" export --format tsv "$table" 2>&1 | tail -n +2) || fail "pennadex-db export failed: $contents"
else
    echo "note: $tool is not built; reading the table with the test's helper instead"
    contents=$("$helper" dump "$table")
fi
first=$(printf '%s\n' "$contents" | sed -n 1p | cut -f1)
second_note=$(printf '%s\n' "$contents" | sed -n 2p | cut -f6)
records=$(printf '%s\n' "$contents" | grep -c .)
[ "$first" = "Zeta" ] && pass "the posted first name is stored" || fail "first record's Nome is '$first', expected 'Zeta'"
[ "$second_note" = "nuova nota" ] && pass "the pending note was posted at the end" ||
    fail "second record's Note is '$second_note', expected 'nuova nota'"
[ "$records" = 4 ] && pass "still four records" || fail "$records records, expected 4"

# Without a contact table: Lista shows the error box, captioned with the program's title, then the empty viewer.
mkdir -p "$root/elsewhere/work"
cd "$root/elsewhere/work"
"$program" >>"$root/pennadex.log" 2>&1 &
app=$!
pids+=($app)
if bar=$(windows "Pennadex" 1); then
    xdotool mousemove --window "$bar" 261 20 click 1
    if boxes=$(windows "Pennadex" 2); then
        pass "an error box titled Pennadex appeared"
        shot 08-missing-table
        box=$(printf '%s\n' "$boxes" | grep -vx "$bar" | head -n1)
        xdotool windowactivate --sync "$box" 2>/dev/null
        xdotool key Return
    else
        shot 08-missing-table
        fail "Lista without a table showed no error box"
    fi
    windows "PennaDex Data Viewer" 1 >/dev/null && pass "the empty viewer is shown after the error" ||
        fail "no viewer after the error box"
    shot 09-empty-viewer
    xdotool windowactivate --sync "$bar" 2>/dev/null
    xdotool key alt+F4
    until_true 60 ended "$app" || fail "the program without a table did not end when its bar was closed"
else
    fail "the search bar did not appear the second time"
fi

if [ "$failures" -gt 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log"
    echo "$failures check(s) failed; screenshots in $shots"
    exit 1
fi
echo "all checks passed; screenshots in $shots"
