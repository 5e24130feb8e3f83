#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The background synchronisation as a user sees it, under Xvfb and openbox, against a Radicale address book that
# asks for a password:
# - a table of two contacts is joined to the address book with `pennadex-db sync --password-stdin`;
# - the program starts with no password stored: it asks for it (typed with xdotool), and the list viewer's status
#   line says the synchronisation succeeded;
# - a contact is changed on the server (a PUT with If-Match, as another client would); nothing shows it yet;
# - an edit posted in the viewer makes the program synchronise a few seconds later: the open viewer then shows the
#   server's change, the table holds it, and the server holds the edit.
# Cells and the status line are read through the program's accessibility tree (grid-where.py).
# Usage: run-sync.sh PENNADEX PENNADEX-DB SCREENSHOT-DIR
# Exit 77 (skipped) when a tool it needs is missing.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/x-session.sh"

program=$(realpath "$1")
tool=$(realpath -m "$2")
shots=$(realpath -m "$3")
where="$here/grid-where.py"

require "radicale curl xvfb openbox xdotool x11-utils dbus-daemon dbus-bin imagemagick" \
    radicale curl Xvfb openbox xdotool xwininfo dbus-run-session dbus-send import
require_atspi
[ -x "$tool" ] || { echo "FAIL: $tool is not built"; exit 1; }

# The rest runs in a private D-Bus session, which ends with it, and which starts no keyring: the program finds no
# stored password and has to ask for it.
if [ -z "${SYNC_E2E_SESSION:-}" ]; then
    SYNC_E2E_SESSION=1 dbus-run-session --config-file="$here/session-bus.conf" -- "$0" "$@" \
        2> >(grep -v 'Failed to set fd limit' >&2)
    exit
fi

start_session
mkdir -p "$root/work" "$root/Pennadex" "$root/server" "$shots"
rm -f "$shots"/*.png
table="$root/Pennadex/PennadexParadox.DB"

shot() {
    import -window root "$shots/$1.png" 2>/dev/null || fail "screenshot $1 could not be taken"
    echo "screenshot: $shots/$1.png"
}

# --- The server: Radicale on 127.0.0.1, one user with a password, on a port probed free (tried again when another
# program took it first).
user=alice
password='g7 Ruta:viola'
printf '%s:%s\n' "$user" "$password" >"$root/server/users"
server=""
for _ in 1 2 3; do
    port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$root/server/config" <<EOF
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $root/server/users
htpasswd_encryption = plain
delay = 0
[storage]
filesystem_folder = $root/server/storage
[rights]
type = owner_only
[web]
type = none
EOF
    radicale --config "$root/server/config" >>"$root/server/log" 2>&1 &
    radicale_pid=$!
    pids+=($radicale_pid)
    for _ in $(seq 1 600); do
        kill -0 "$radicale_pid" 2>/dev/null || break
        if curl -s -o /dev/null -X OPTIONS "http://127.0.0.1:$port/"; then
            server="http://127.0.0.1:$port"
            break 2
        fi
        sleep 0.1
    done
    kill "$radicale_pid" 2>/dev/null
done
[ -n "$server" ] || { echo "FAIL: Radicale did not start"; tail -n 20 "$root/server/log"; exit 1; }
book="$server/$user/rubrica/"

# dav METHOD URL [CURL-OPTION...]: a request of the test's own with the user's password; prints the body and ends
# with a line "HTTP STATUS".
dav() {
    local method=$1 url=$2
    shift 2
    curl -s -u "$user:$password" -X "$method" -w '\nHTTP %{http_code}\n' "$@" "$url"
}
status_of() { tail -n 1 <<<"$1" | sed 's/^HTTP //'; }

answer=$(dav MKCOL "$book" -H 'Content-Type: application/xml; charset=utf-8' --data-binary \
    '<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>Rubrica</D:displayname></D:prop></D:set></D:mkcol>')
[ "$(status_of "$answer")" = 201 ] || { echo "FAIL: the address book could not be made: $answer"; exit 1; }

# The server's cards: their addresses, from a PROPFIND of the address book.
card_hrefs() {
    dav PROPFIND "$book" -H 'Depth: 1' -H 'Content-Type: application/xml' --data-binary \
        '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>' |
        grep -o '<[A-Za-z0-9]*:\?href>[^<]*</' | sed 's/^<[^>]*>//; s/<\/$//' | grep -vx "/$user/rubrica/"
}

# card_of SURNAME: the address of the server's card whose N starts with SURNAME.
card_of() {
    local href
    for href in $(card_hrefs); do
        if curl -s -u "$user:$password" "$server$href" | tr -d '\r' | grep -q "^N:$1;"; then
            echo "$href"
            return 0
        fi
    done
    return 1
}

# card_text HREF: the card as the server has it, its folded lines joined and line ends made plain.
card_text() {
    curl -s -u "$user:$password" "$server$1" | tr -d '\r' | sed ':a; N; $!ba; s/\n[ \t]//g'
}

# --- The table: two contacts, joined to the address book by pennadex-db, which sends them.
header=$'Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro'
mario=$'Mario\tRossi\t0612345\t3331234567\tmario@example.org\t\t'
rosa=$'Rosa\tBianchi\t0298765\t\t\tvicina\t'
printf '%s\n' "$header" "$mario" "$rosa" >"$root/fixture.tsv"
if ! "$tool" create "$table" >/dev/null || ! "$tool" import --format tsv "$table" "$root/fixture.tsv" >/dev/null; then
    echo "FAIL: cannot make the contact table"
    exit 1
fi
if ! printf '%s\n' "$password" |
    "$tool" sync --url "$book" --user "$user" --password-stdin "$table" >"$root/first-sync.log" 2>&1; then
    echo "FAIL: pennadex-db sync could not join the table to the address book:"
    cat "$root/first-sync.log"
    exit 1
fi
[ -f "$root/Pennadex/PennadexParadox.sync" ] || fail "the table's synchronisation state is not beside it"
[ "$(card_hrefs | grep -c .)" = 2 ] || fail "after pennadex-db sync the server holds $(card_hrefs | grep -c .) cards, not 2"
rossi=$(card_of Rossi) || { echo "FAIL: no card of Rossi on the server"; exit 1; }
bianchi=$(card_of Bianchi) || { echo "FAIL: no card of Bianchi on the server"; exit 1; }

# contents: the table's records as export prints them, without the header, sorted.
contents() {
    "$tool" export --format tsv "$table" | tail -n +2 | sort
}

# --- The program, with its accessibility bridge on, on a display of its own.
start_xvfb "$root"
export HOME=$root XDG_RUNTIME_DIR=$root
start_openbox "$root"
"$launcher" --launch-immediately >/dev/null 2>&1 &
pids+=($!)
until_true 60 accessibility_bus_running || { echo "FAIL: the accessibility bus did not start"; exit 1; }

# window_of TITLE: the program's visible window titled exactly TITLE, waiting up to 60 s for it.
window_of() {
    local found="" end=$((SECONDS + 60))
    while :; do
        found=$(xdotool search --all --onlyvisible --pid "$pennadex" --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$found" ] && break
        ((SECONDS < end)) || break
        sleep 0.1
    done
    printf '%s\n' "$found"
    [ -n "$found" ]
}

rows() { "$python" "$where" rows "$pennadex"; }
# row_of NOME: the grid's row whose Nome shows NOME, its cells separated by tabs.
row_of() { rows 2>/dev/null | awk -F'\t' -v nome="$1" '$1 == nome'; }
state() { "$python" "$where" state "$pennadex" 2>&1; }
browsing() { local now; now=$("$python" "$where" state "$pennadex" 2>/dev/null) && [ -z "$now" ]; }
status_line() { "$python" "$where" label "$pennadex" "Stato della sincronizzazione" 2>&1; }
succeeded() { status_line | grep -qx 'Sincronizzazione riuscita alle [0-2][0-9]:[0-5][0-9]'; }
# cell_is NOME COLUMN VALUE: the grid's row of NOME shows VALUE in COLUMN (a position counted from 1).
cell_is() { [ "$(row_of "$1" | cut -f"$2")" = "$3" ]; }
# The grid's columns: Nome, Cognome, Telefono, TelefonoCell, ...
telefono=3
cellulare=4

finish() {
    if [ "$failures" -gt 0 ]; then
        for log in "$root/pennadex.log" "$root/server/log"; do
            [ -s "$log" ] && { echo "--- $(basename "$(dirname "$log")")/$(basename "$log")"; tail -n 40 "$log"; }
        done
        echo "$failures check(s) failed; screenshots in $shots"
        exit 1
    fi
    echo "all checks passed; screenshots in $shots"
    exit 0
}

(cd "$root/work" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb exec "$program" >>"$root/pennadex.log" 2>&1) &
pennadex=$!
pids+=($pennadex)
bar=$(window_of Pennadex) || { fail "the search bar did not appear"; finish; }

# The synchronisation at start needs the password: with none stored the program asks for it.
if ! dialog=$(window_of Sincronizzazione); then
    shot no-password-dialog
    fail "the program did not ask for the password"
    finish
fi
shot password-dialog
pass "the program asks for the password"
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool type --delay 30 "$password"
xdotool key Return
until_true 60 gone "$dialog" || fail "the password dialog did not close on Return"

xdotool mousemove --window "$bar" 261 20 click 1
if ! viewer=$(window_of "PennaDex Data Viewer"); then
    shot no-viewer
    fail "Lista opened no viewer"
    finish
fi
xdotool windowmove --sync "$viewer" 100 100
until_true 60 cell_is Rosa "$telefono" 0298765 || fail "the list does not show Rosa: $(rows)"
if until_true 60 succeeded; then
    pass "the status line says: $(status_line)"
else
    fail "the status line says '$(status_line)', not that the synchronisation succeeded"
fi
shot synchronised

# --- Another client changes Rossi's home phone on the server, against the card's current version.
nuovo=0687654321
headers=$(curl -s -u "$user:$password" -D - -o "$root/rossi.vcf" "$server$rossi" | tr -d '\r')
etag=$(grep -i '^etag:' <<<"$headers" | sed 's/^[^:]*: *//')
[ -n "$etag" ] || { fail "the server gave Rossi's card no ETag: $headers"; finish; }
tr -d '\r' <"$root/rossi.vcf" | sed ':a; N; $!ba; s/\n[ \t]//g' >"$root/rossi-unfolded.vcf"
home_lines=$(grep -ci '^TEL[;:].*0612345' "$root/rossi-unfolded.vcf")
[ "$home_lines" = 1 ] || fail "Rossi's card has $home_lines lines with the home phone: $(cat "$root/rossi-unfolded.vcf")"
sed "s/^\(TEL[;:].*\)0612345\$/\1$nuovo/I; s/\$/\r/" "$root/rossi-unfolded.vcf" >"$root/rossi-new.vcf"
answer=$(dav PUT "$server$rossi" -H "If-Match: $etag" -H 'Content-Type: text/vcard; charset=utf-8' \
    --data-binary @"$root/rossi-new.vcf")
case $(status_of "$answer") in
    201 | 204) pass "the server took the new phone number of Rossi" ;;
    *) fail "the PUT of Rossi's card answered $(status_of "$answer")" ;;
esac

# Nothing has asked the program to synchronise yet: the viewer still shows the old number, also a moment later. The
# moment is room for a fault to show, not a wait for something to happen: on a slow machine the check is only weaker.
sleep 3
cell_is Mario "$telefono" 0612345 || fail "before any edit the viewer shows Mario as: $(row_of Mario)"

# --- An edit posted in the viewer: Rosa's empty mobile number typed into its cell, stored in the record with Enter
# and posted with the navigator's Registra.
cellulare_rosa=3405556666
at=$("$python" "$where" cell "$pennadex" Rosa TelefonoCell) || fail "no TelefonoCell cell in Rosa's row"
read -r x y <<<"$at"
xdotool windowactivate --sync "$viewer" 2>/dev/null
xdotool mousemove "$x" "$y" click 1
xdotool type --delay 50 "$cellulare_rosa"
xdotool key Return
until_true 60 cell_is Rosa "$cellulare" "$cellulare_rosa" || fail "after Enter Rosa's row shows: $(row_of Rosa)"
at=$("$python" "$where" button "$pennadex" Registra) || fail "the navigator has no Registra button"
read -r x y <<<"$at"
xdotool mousemove "$x" "$y" click 1
until_true 60 browsing || fail "after Registra the grid is not browsing but '$(state)'"

# A few seconds later the program synchronises and the open viewer reads what the server brought.
if until_true 90 cell_is Mario "$telefono" "$nuovo"; then
    pass "the open viewer shows the server's new number of Mario"
else
    fail "90 s after the edit the viewer shows Mario as: $(row_of Mario); status: $(status_line)"
fi
until_true 60 succeeded || fail "after the edit the status line says: $(status_line)"
shot refreshed

expected=$(printf '%s\n' "${mario/0612345/$nuovo}" $'Rosa\tBianchi\t0298765\t3405556666\t\tvicina\t' | sort)
if [ "$(contents)" = "$expected" ]; then
    pass "the table holds the server's change and the edit"
else
    fail "the table holds:"
    contents | cat -A
fi
rosa_card=$(card_text "$bianchi")
if grep -qi '^TEL[;:].*3405556666$' <<<"$rosa_card"; then
    pass "the server's card of Rosa has the mobile number typed in the viewer"
else
    fail "the server's card of Rosa is: $rosa_card"
fi
grep -qi "^TEL[;:].*$nuovo\$" <<<"$(card_text "$rossi")" || fail "the server's card of Rossi lost the new number"

# Closing the search bar ends the program.
xdotool windowactivate --sync "$bar" 2>/dev/null
xdotool key alt+F4
if until_true 60 ended "$pennadex"; then
    wait "$pennadex" || fail "the program ended with code $?"
else
    fail "the program was still running 60 s after its search bar was closed"
fi
finish
