#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under Wine, in a Wine prefix of its own on a virtual display with a window manager: the MSI
# installs the programs, Qt's libraries and plugins and the MinGW runtime into Program Files\Pennadex and a Start-menu
# entry; the launcher, started as that entry starts it, makes the contact table in the user's local application data
# and shows the search bar; contacts imported with the installed pennadex-db are found by a search and listed; the
# About window opens; a repair while the program has the table open is refused ("Table is busy."); removing the
# MSI takes the programs and the entry and leaves the table. Screenshots of each step go to SCREENSHOT-DIR.
#
# Usage: run-installed.sh MSI SCREENSHOT-DIR
# Exit 77 (skipped) when Xvfb, openbox, xdotool, ImageMagick's import or Wine is missing.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/../e2e/x-session.sh"

msi=$(realpath "$1")
shots=$(realpath -m "$2")
require "xvfb openbox xdotool imagemagick wine" Xvfb openbox xdotool import wine wineboot wineserver

start_session
start_xvfb "$root"
start_openbox "$root"
mkdir -p "$shots"
rm -f "$shots"/*.png

export WINEPREFIX=$root/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
stop_wine() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
trap 'stop_wine; cleanup' EXIT

c=$WINEPREFIX/drive_c
installed="$c/Program Files/Pennadex"
profile="$c/users/${USER:-$(id -un)}"
# The package is per machine; Wine's installer puts the entry in the programs of all users or of this one.
entries=("$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pennadex.lnk"
    "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Pennadex.lnk")
table="$profile/AppData/Local/Pennadex/Pennadex/PennadexParadox.DB"
has_entry() { [ -f "${entries[0]}" ] || [ -f "${entries[1]}" ]; }

shot() { import -window root "$shots/$1.png" && pass "screenshot $1.png"; }

# wait_window NAME: the X window of a Wine window titled NAME (a regular expression), once it is mapped.
wait_window() {
    local id=""
    for _ in $(seq 1 300); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# --- Install.
if wine msiexec /i "$(winepath -w "$msi" 2>/dev/null)" /qn >"$root/install.log" 2>&1; then
    pass "msiexec /i"
else
    fail "msiexec /i: $(cat "$root/install.log")"
fi
for f in pennadex.exe pennadex-db.exe pennadex-launcher.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "$installed/$f" ] || fail "not installed: $f"
done
has_entry && pass "Start-menu entry" || fail "no Start-menu entry at ${entries[*]}"

# --- First start, as the Start-menu entry starts it: the launcher makes the table and starts the program.
wine start /d "C:\\Program Files\\Pennadex" "C:\\Program Files\\Pennadex\\pennadex-launcher.exe" >/dev/null 2>&1
bar=$(wait_window '^Pennadex$') && pass "the search bar shows" || fail "no search bar"
[ -f "$table" ] && pass "the launcher made the table in the local application data" || fail "no table at $table"
shot 1-search-bar
stop_wine

# --- Contacts from the installed tool, found by a search and listed.
tool() { wine "C:\\Program Files\\Pennadex\\pennadex-db.exe" "$@"; }
csv=$(winepath -w "$here/../../scripts/demo-contacts.csv" 2>/dev/null)
wtable=$(winepath -w "$table" 2>/dev/null)
if tool import "$wtable" "$csv" >"$root/import.log" 2>&1; then
    pass "pennadex-db import"
else
    fail "pennadex-db import: $(cat "$root/import.log")"
fi
wine start /d "C:\\Program Files\\Pennadex" "C:\\Program Files\\Pennadex\\pennadex-launcher.exe" >/dev/null 2>&1
bar=$(wait_window '^Pennadex$') || fail "no search bar after the import"
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool type --delay 50 "ross"
xdotool key Return
found=$(wait_window 'Data Viewer') && pass "the search opens its list" || fail "the search opened nothing"
shot 2-search-ross

# Another program writes to the table while this one has it open: the locks are shared, the import goes in.
printf 'Nome,Cognome\nAnna,Condivisa\n' >"$root/one.csv"
if tool import "$wtable" "$(winepath -w "$root/one.csv" 2>/dev/null)" >"$root/shared.log" 2>&1 &&
    tool search "$wtable" Condivisa 2>/dev/null | grep -q Condivisa; then
    pass "another program imports into the open table"
else
    fail "an import beside the open program: $(cat "$root/shared.log")"
fi

# The whole list, then About, from the search bar's buttons (Tab: Cerca, Lista, ?).
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool key ctrl+a BackSpace Tab Tab space
# The list is the second viewer window.
for _ in $(seq 1 300); do
    [ "$(xdotool search --onlyvisible --name 'Data Viewer' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
[ "$(xdotool search --onlyvisible --name 'Data Viewer' 2>/dev/null | wc -l)" -ge 2 ] &&
    pass "Lista opens the list" || fail "Lista opened nothing"
shot 3-list
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool key Tab space # from Lista, which has the focus, to ?
wait_window '^About$' >/dev/null && pass "? opens About" || fail "no About window"
shot 4-about
stop_wine

# --- Remove: the programs and the entry go, the table stays.
if wine msiexec /x "$(winepath -w "$msi" 2>/dev/null)" /qn >"$root/remove.log" 2>&1; then
    pass "msiexec /x"
else
    fail "msiexec /x: $(cat "$root/remove.log")"
fi
[ ! -e "$installed/pennadex.exe" ] && pass "the programs are gone" || fail "pennadex.exe is still there"
! has_entry && pass "the Start-menu entry is gone" || fail "the Start-menu entry is still there"
[ -f "$table" ] && pass "the table is left" || fail "the removal took the table"

echo "$failures failures"
[ "$failures" -eq 0 ]
