#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program beside a running Paradox program of the classic engine, under Xvfb and openbox, driven by xdotool: a
# stand-in process holds the table folder's PDOXUSRS.LCK as Wine shows such a program (a record lock). Lista opens the
# viewer read-only and the notice says so once, naming the file (screenshot); keys typed into the grid change
# nothing in the table; a second viewer opens without a second notice; once the other program has ended and
# Pennadex is started again, an edit reaches the table.
# Usage: run-other-program.sh PENNADEX PENNADEX-DB LOCK-HOLDER SCREENSHOT-DIR
# Exit 77 (skipped) when Xvfb, openbox, xdotool or ImageMagick's import is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/x-session.sh"

program=$(realpath "$1")
tool=$(realpath -m "$2")
holder=$(realpath -m "$3")
shots=$(realpath -m "$4")

require "xvfb openbox xdotool x11-utils imagemagick" Xvfb openbox xdotool xwininfo import
[ -x "$tool" ] || { echo "FAIL: $tool is not built"; exit 1; }
[ -x "$holder" ] || { echo "FAIL: $holder is not built"; exit 1; }

start_session
mkdir -p "$root/work" "$root/Pennadex" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"
printf 'Nome,Cognome,Telefono\nMario,Rossi,0612345\nRosa,Bianchi,0298765\n' >"$root/two.csv"
if ! "$tool" create "$table" >/dev/null || ! "$tool" import "$table" "$root/two.csv" >/dev/null; then
    echo "FAIL: cannot make the contact table"
    exit 1
fi

shot() {
    import -window root "$shots/$1.png" 2>/dev/null || fail "screenshot $1 could not be taken"
    echo "screenshot: $shots/$1.png"
}

# until_true SECONDS COMMAND...: runs COMMAND until it succeeds, for up to SECONDS.
until_true() {
    local seconds=$1
    shift
    for _ in $(seq 1 $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Visible top-level windows whose title is exactly TITLE, once there are at least COUNT of them (up to 10 s).
windows() {
    local title=$1 count=$2 found=""
    for _ in $(seq 1 100); do
        found=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null)
        if [ "$(printf '%s\n' "$found" | grep -c .)" -ge "$count" ]; then
            printf '%s\n' "$found"
            return 0
        fi
        sleep 0.1
    done
    printf '%s\n' "$found"
    return 1
}
count_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -c .; }
table_sum() { md5sum "$table" | cut -d' ' -f1; }

# The other program: it holds the folder's lock file until it ends. (Its input is a pipe it holds both ends of, so
# that it waits for good.)
mkfifo "$root/holder.in"
"$holder" write-lock "$root/Pennadex/PDOXUSRS.LCK" 0<>"$root/holder.in" >"$root/holder.out" 2>&1 &
other=$!
pids+=($other)
until_true 10 grep -qx held "$root/holder.out" || { fail "the stand-in program did not take its lock"; cat "$root/holder.out"; exit 1; }
pass "a running program holds PDOXUSRS.LCK"

start_xvfb "$root"
export HOME=$root
start_openbox "$root"

cd "$root/work"
"$program" >"$root/pennadex.log" 2>&1 &
app=$!
pids+=($app)
bar=$(windows "Pennadex" 1) || { fail "the search bar did not appear"; cat "$root/pennadex.log"; exit 1; }
before=$(table_sum)

# Lista: the notice comes up over the search bar, a window of the same title.
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool mousemove --window "$bar" 261 20 click 1
if notice=$(windows "Pennadex" 2); then
    pass "Lista brings up the notice"
else
    fail "no notice came up"
fi
notice=$(printf '%s\n' "$notice" | grep -vx "$bar" | head -n1)
until_true 5 xwininfo -id "$notice" >/dev/null 2>&1
shot 01-read-only-notice
xdotool windowactivate --sync "$notice" 2>/dev/null
xdotool key Return
until_true 10 [ "$(count_of Pennadex)" = 1 ] && pass "the notice closes with Enter" || fail "the notice stayed up"
viewer=$(windows "PennaDex Data Viewer" 1) || fail "no viewer after the notice"
shot 02-read-only-viewer

# Typing into the grid changes nothing: the table is read-only.
xdotool windowactivate --sync "$viewer" 2>/dev/null
xdotool mousemove --window "$viewer" 40 28 click 1
xdotool type --delay 50 "Zeta"
xdotool key Down Up Return
# The keys are handled in the order they came: once the second viewer is up, they have all been.
xdotool mousemove --window "$bar" 261 20 click 1
viewers=$(windows "PennaDex Data Viewer" 2) && pass "a second viewer opens" || fail "no second viewer"
[ "$(count_of Pennadex)" = 1 ] && pass "the second viewer brings no second notice" ||
    fail "a second notice came up"
[ "$(table_sum)" = "$before" ] && pass "the table is unchanged" || fail "the table was written"
"$tool" check "$table" >"$root/check.out"
grep -q "PDOXUSRS.LCK: warning: the folder's lock file of other Paradox programs, held by a running program" \
    "$root/check.out" && pass "check names the held lock file" || fail "check: $(cat "$root/check.out")"
shot 03-second-viewer

# The other program ends; Pennadex started again writes.
kill "$other"
wait "$other" 2>/dev/null
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
"$program" >"$root/pennadex2.log" 2>&1 &
app=$!
pids+=($app)
bar=$(windows "Pennadex" 1) || { fail "the search bar did not come back"; exit 1; }
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool mousemove --window "$bar" 261 20 click 1
viewer=$(windows "PennaDex Data Viewer" 1) || fail "no viewer after the restart"
[ "$(count_of Pennadex)" = 1 ] && pass "no notice once the other program has ended" || fail "a notice came up again"
xdotool windowactivate --sync "$viewer" 2>/dev/null
xdotool mousemove --window "$viewer" 40 28 click 1
xdotool type --delay 50 "Zeta"
xdotool key Down
until_true 10 sh -c "'$tool' export '$table' | grep -q Zeta" && pass "an edit reaches the table" ||
    fail "the edit did not reach the table: $("$tool" export "$table")"
shot 04-after

[ -f "$root/Pennadex/PDOXUSRS.LCK" ] && pass "the lock file is still there" || fail "the lock file is gone"
if [ "$failures" -gt 0 ]; then
    echo "--- program output"
    cat "$root/pennadex.log" "$root/pennadex2.log" 2>/dev/null
    echo "$failures check(s) failed; screenshots in $shots"
    exit 1
fi
echo "all checks passed; screenshots in $shots"
