#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed address book, started as the desktop menu starts it: the install layout, then pennadex-launcher
# under Xvfb and openbox with a HOME and XDG_DATA_HOME of its own. The first start must make the table and show the
# search bar; a contact imported with pennadex-db must be found after a restart, and the restart must leave the
# table as it was; when the launcher cannot make its folder it must say so in a message box.
#
# Usage: run-install.sh --build BUILD-DIR SCREENSHOT-DIR    install BUILD-DIR into a temporary prefix and test that
#        run-install.sh --installed PREFIX SCREENSHOT-DIR   test what is installed in PREFIX (e.g. /usr, the package)
# Exit 77 (skipped) when Xvfb, openbox, xdotool or xclip is missing.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../e2e/x-session.sh"

mode=$1
where=$(realpath -m "$2")
shots=$(realpath -m "$3")

for needed in Xvfb openbox xdotool xwininfo xprop xclip desktop-file-validate appstreamcli file groff; do
    if ! command -v "$needed" >/dev/null; then
        echo "SKIPPED: $needed is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

check() { # WHAT COMMAND...: passes when the command succeeds
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

start_session
mkdir -p "$shots"
rm -f "$shots"/*.png

case $mode in
--build)
    prefix=$root/prefix
    cmake --install "$where" --prefix "$prefix" >"$root/install.log" 2>&1 ||
        { cat "$root/install.log"; echo "FAIL: cmake --install"; exit 1; }
    ;;
--installed) prefix=$where ;;
*)
    echo "usage: $0 --build BUILD-DIR SCREENSHOT-DIR | --installed PREFIX SCREENSHOT-DIR"
    exit 2
    ;;
esac

# --- The layout.
id=org.pennadex.Pennadex
expected=(
    bin/pennadex bin/pennadex-db bin/pennadex-launcher
    share/applications/$id.desktop
    share/icons/hicolor/scalable/apps/$id.svg
    share/icons/hicolor/48x48/apps/$id.png
    share/icons/hicolor/256x256/apps/$id.png
    share/metainfo/$id.metainfo.xml
    share/man/man1/pennadex.1.gz share/man/man1/pennadex-db.1.gz share/man/man1/pennadex-launcher.1.gz
    share/doc/pennadex/copyright
)
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for program in pennadex pennadex-db pennadex-launcher; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
if [ "$mode" = --build ]; then
    extra=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort | grep -vxF -f <(printf '%s\n' "${expected[@]}"))
    [ -z "$extra" ] && pass "the install holds exactly the expected files" || fail "also installed: $extra"
fi
for size in 48 256; do
    file -b "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" | grep -q "PNG image data, $size x $size" &&
        pass "${size}px icon" || fail "the ${size}px icon is $(file -b "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png")"
done
check "the desktop entry is valid" desktop-file-validate "$prefix/share/applications/$id.desktop"
check "the AppStream metadata is valid" appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
for page in pennadex pennadex-db pennadex-launcher; do
    warnings=$(zcat "$prefix/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -t -man -ww -z 2>&1)
    [ -z "$warnings" ] && pass "manual page $page(1) formats cleanly" || fail "manual page $page(1): $warnings"
done
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }

# The menu runs the desktop entry's Exec line with the installed programs on the path.
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/$id.desktop")
[ "$exec_line" = pennadex-launcher ] && pass "the menu entry starts the launcher" || fail "Exec=$exec_line"
export PATH=$prefix/bin:$PATH
tool=$prefix/bin/pennadex-db

# --- A display of our own, and a user with nothing yet.
start_xvfb "$root"
export HOME=$root/home
export XDG_DATA_HOME=$root/data
mkdir -p "$HOME"
start_openbox "$root"

shot() { import -window root "$shots/$1.png" 2>/dev/null || echo "note: screenshot $1 failed"; }

# Visible windows titled exactly TITLE, other than those in SKIP (window ids), waiting up to 60 s for at least one.
windows() {
    local found end=$((SECONDS + 60))
    while :; do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vxF -e "${2:-none}")
        [ -n "$found" ] && { printf '%s\n' "$found"; return 0; }
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# Presses Ctrl+C in window ID and prints what it put on the clipboard (the display is ours: nothing else copies).
# The clipboard is emptied first, so that what an earlier copy left is not taken for this one's.
copy_from() {
    local text=""
    printf '' | xclip -i -selection clipboard >/dev/null 2>&1
    xdotool windowactivate --sync "$1" 2>/dev/null
    xdotool key ctrl+c
    copied() { text=$(xclip -o -selection clipboard 2>/dev/null) && [ -n "$text" ]; }
    until_true 60 copied
    printf '%s' "$text"
}
# runs PROGRAM: whether the started process now runs PREFIX/bin/PROGRAM (the launcher becomes the program).
runs() { [ "$(readlink "/proc/$app/exe")" = "$(realpath "$prefix/bin/$1")" ]; }

# Starts the desktop entry's command in the home folder, as a menu does; sets $app to its process.
start() {
    (cd "$HOME" && exec $exec_line) >>"$root/launcher.log" 2>&1 &
    app=$!
    pids+=($app)
}

# Closes the search bar BAR and waits up to 60 s for the program to end; sets $code to its exit code.
close_bar() {
    xdotool windowactivate --sync "$1" 2>/dev/null
    xdotool key alt+F4
    if ! until_true 60 ended "$app"; then
        fail "the program did not end when its search bar was closed"
        kill "$app"
    fi
    wait "$app"
    code=$?
}

# Kind, size, modification time and checksum of every file of the table.
table_state() { (cd "$1" && stat -c '%n %F %s %y' -- * && sha256sum -- *) 2>&1; }

home=$XDG_DATA_HOME/pennadex
table=$home/Pennadex/PennadexParadox.DB

# --- First start: the table is made and the search bar shows.
start
if bar=$(windows Pennadex); then
    pass "first start: the search bar is shown"
    shot 01-first-start
    [ -f "$table" ] && pass "the table was created at $table" || fail "no table at $table"
    [ "$(readlink "/proc/$app/cwd")" = "$home/work" ] && pass "the program runs in $home/work" ||
        fail "the program runs in $(readlink "/proc/$app/cwd"), expected $home/work"
    [ "$(readlink "/proc/$app/exe")" = "$(realpath "$prefix/bin/pennadex")" ] && pass "the launcher became pennadex" ||
        fail "the process runs $(readlink "/proc/$app/exe")"
    # The desktop ties the window to its menu entry by the window class.
    wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$id.desktop")
    xprop -id "$bar" WM_CLASS | grep -qF "\"$wm_class\"" && pass "the window class is the entry's $wm_class" ||
        fail "the window class is $(xprop -id "$bar" WM_CLASS), the entry says $wm_class"
    # The new table opens: Lista shows the viewer with no error box before it.
    xdotool mousemove --window "$bar" 261 20 click 1
    if windows "PennaDex Data Viewer" >/dev/null; then
        shot 02-first-list
        [ "$(xdotool search --onlyvisible --name '^Pennadex$' | grep -c .)" = 1 ] &&
            pass "Lista opens the new table without an error" || fail "an error box came with the first list"
    else
        shot 02-first-list
        fail "Lista opened no viewer on the new table"
    fi
    close_bar "$bar"
    [ "$code" = 0 ] && pass "the program ended with 0" || fail "the program ended with $code"
else
    shot 01-first-start
    fail "first start: no search bar"
    cat "$root/launcher.log"
fi
header=$("$tool" export --format tsv "$table" 2>&1)
[ "$header" = "Nome	Cognome	Telefono	TelefonoCell	e-mail	Note	TelefonoAltro" ] && pass "the new table is an empty contact table" ||
    fail "the new table exports as: $header"

# --- A contact imported from the terminal, found after a restart; the restart leaves the table as it was.
printf 'Nome,Cognome,Telefono\nLucia,Bianchi,06 5550 1111\nMarco,Ferraresi,02 5550 2222\n' >"$root/contacts.csv"
"$tool" import "$table" "$root/contacts.csv" >/dev/null || fail "pennadex-db import failed"
# Dated an hour back, so that a rewrite shows in the modification times whatever the clock's grain.
touch -d '-1 hour' "$home"/Pennadex/*
before=$(table_state "$home/Pennadex")
start
if bar=$(windows Pennadex); then
    pass "second start: the search bar is shown"
    xdotool windowactivate --sync "$bar" 2>/dev/null
    xdotool type --delay 50 "ferraresi"
    xdotool key Return
    if viewer=$(windows "PennaDex Data Viewer"); then
        shot 03-search-after-restart
        found=$(copy_from "$viewer")
        [ "$found" = Marco ] && pass "searching the surname shows the imported contact" ||
            fail "the search viewer's current cell holds '$found', expected 'Marco'"
    else
        shot 03-search-after-restart
        fail "the search opened no viewer"
    fi
    close_bar "$bar"
else
    fail "second start: no search bar"
fi
after=$(table_state "$home/Pennadex")
[ "$before" = "$after" ] && pass "the second start left the table untouched" ||
    fail "the table changed across the second start:"$'\n'"$before"$'\n'"---"$'\n'"$after"

# --- Without XDG_DATA_HOME the home is ~/.local/share/pennadex.
unset XDG_DATA_HOME
start
if bar=$(windows Pennadex); then
    [ -f "$HOME/.local/share/pennadex/Pennadex/PennadexParadox.DB" ] &&
        pass "without XDG_DATA_HOME the table is made in ~/.local/share/pennadex/Pennadex" ||
        fail "without XDG_DATA_HOME: no table in ~/.local/share/pennadex/Pennadex"
    close_bar "$bar"
else
    fail "without XDG_DATA_HOME: no search bar"
fi

# --- A damaged table: the launcher offers to repair it, makes a backup, and the program then opens the table.
export XDG_DATA_HOME=$root/data
damaged_copy=$root/damaged.DB
# The header's first field descriptors overwritten: the engine refuses the table as damaged.
printf '\xee\xee\xee\xee\xee\xee' | dd of="$table" bs=1 seek=120 conv=notrunc status=none
cp "$table" "$damaged_copy"
start
if box=$(windows Pennadex); then
    shot 05-repair-offer
    [ "$(readlink "/proc/$app/exe")" = "$(realpath "$prefix/bin/pennadex-launcher")" ] &&
        pass "a damaged table: the launcher asks before the program starts" ||
        fail "a damaged table: the process runs $(readlink "/proc/$app/exe")"
    grep -qF "pennadex-launcher: Corrupt" "$root/launcher.log" && pass "the launcher names the engine's finding" ||
        fail "the launcher's output lacks the engine's message"
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return # Ripara, the default button
    # The offer closes and the launcher, having repaired the table, says so in a box of the same title.
    until_true 60 gone "$box" || fail "the repair offer stayed after Return"
    if done_box=$(windows Pennadex "$box") && runs pennadex-launcher; then
        shot 06-repaired
        grep -qF "pennadex-launcher: La tabella dei contatti è stata riparata: 2 contatti recuperati." "$root/launcher.log" &&
            pass "the launcher says the table was repaired with both contacts" ||
            fail "the launcher's output lacks the repair's result"
        xdotool windowactivate --sync "$done_box" 2>/dev/null
        xdotool key Return
        until_true 60 gone "$done_box" || fail "the repair's message stayed after Return"
    else
        shot 06-repaired
        fail "no message after the repair"
    fi
    # Then the launcher becomes the program, which shows its search bar.
    if until_true 60 runs pennadex && bar=$(windows Pennadex "$done_box"); then
        pass "after the repair the program starts"
        xdotool windowactivate --sync "$bar" 2>/dev/null
        xdotool type --delay 50 "ferraresi"
        xdotool key Return
        if viewer=$(windows "PennaDex Data Viewer"); then
            shot 07-search-after-repair
            found=$(copy_from "$viewer")
            [ "$found" = Marco ] && pass "the repaired table opens and finds the contact" ||
                fail "after the repair the search viewer holds '$found', expected 'Marco'"
        else
            shot 07-search-after-repair
            fail "after the repair the search opened no viewer"
        fi
        close_bar "$bar"
    else
        fail "after the repair the program did not start"
    fi
    backups=("$home"/Pennadex/PennadexParadox.backup-*.DB)
    [ -f "${backups[0]}" ] && cmp -s "${backups[0]}" "$damaged_copy" &&
        pass "the backup holds the damaged table byte for byte" || fail "no backup of the damaged table: ${backups[*]}"
    check "the repaired table passes check" "$tool" check "$table"
else
    shot 05-repair-offer
    fail "a damaged table: no offer to repair it"
fi

# --- When the folder cannot be made, a message box says so and the program is not started.
mkdir -p "$root/blocked"
echo "a file where the folder should be" >"$root/blocked/pennadex"
export XDG_DATA_HOME=$root/blocked
start
if box=$(windows Pennadex); then
    shot 04-cannot-create
    [ "$(xdotool getwindowpid "$box")" = "$app" ] && pass "the launcher shows a message box titled Pennadex" ||
        fail "the window titled Pennadex belongs to process $(xdotool getwindowpid "$box"), not the launcher $app"
    [ "$(readlink "/proc/$app/exe")" = "$(realpath "$prefix/bin/pennadex-launcher")" ] &&
        pass "the program was not started" || fail "the process runs $(readlink "/proc/$app/exe")"
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return
    until_true 60 ended "$app" || fail "the launcher did not end after its message"
    wait "$app"
    code=$?
    [ "$code" = 1 ] && pass "the launcher ended with 1 after the message" || fail "the launcher ended with $code"
    # The box's text is not readable from outside on X11; the launcher writes the same message to its error output.
    expected="pennadex-launcher: Impossibile creare la cartella \"$root/blocked/pennadex/work\": Not a directory"
    grep -qxF "$expected" "$root/launcher.log" && pass "the message: $expected" ||
        fail "the launcher's output lacks: $expected"
else
    shot 04-cannot-create
    fail "no message box when the folder cannot be made"
fi
[ "$(cat "$root/blocked/pennadex")" = "a file where the folder should be" ] && pass "the file in the way is untouched" ||
    fail "the file in the way was changed"

if [ "$failures" -gt 0 ]; then
    echo "--- launcher output"
    cat "$root/launcher.log"
    echo "$failures check(s) failed; screenshots in $shots"
    exit 1
fi
echo "all checks passed; screenshots in $shots"
