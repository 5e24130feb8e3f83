#!/usr/bin/env bash
# The Windows build under Wine against the Linux build on the same machine: pennadex-db's import of 100,000 contacts
# into a new contact table (one transaction, synced) and its quick search ("ros", as the search bar finds it), each
# the median of REPS runs of the whole process, with the time of a process that does nothing (`help`) beside it.
# Under Wine a process takes longer to start; the Wine server stays up, as on a desktop.
# Usage: bench/windows/compare.sh LINUX-BUILD WINDOWS-BUILD [COUNT] [REPS]   (a DISPLAY for Wine, or xvfb-run)
set -euo pipefail
linux=$(realpath "$1") windows=$(realpath "$2") count=${3:-100000} reps=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool=$linux/tools/pennadex-db/pennadex-db
wine=("$windows/wine-run.sh" "$windows/pennadex-db.exe")
# One Wine prefix whose server stays up for the whole run, as it does on a desktop: the server's start is not the
# program's time.
export WINEPREFIX=$windows/wine/bench
"$windows/wine-run.sh" "$windows/pennadex-db.exe" help >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k; rm -rf "$work"' EXIT

"$linux/bench/pennadex-bench-data" "$work/data" "$count" >/dev/null
csv=$work/contacts.csv
"$tool" export "$work/data/Pennadex/PennadexParadox.DB" >"$csv"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# timed COMMAND...: seconds of one run
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
measure() { # NAME RUNNER...: import, search and an empty run, median of REPS
    local name=$1
    shift
    local imports=() searches=() empties=()
    for r in $(seq "$reps"); do
        rm -rf "$work/$name"
        mkdir -p "$work/$name"
        "$@" create "$work/$name/PennadexParadox.DB" >/dev/null 2>&1
        imports+=("$(timed "$@" import "$work/$name/PennadexParadox.DB" "$csv")")
        searches+=("$(timed "$@" search "$work/$name/PennadexParadox.DB" ros)")
        empties+=("$(timed "$@" help)")
    done
    printf '| %s | %.2f | %.3f | %.3f |\n' "$name" \
        "$(printf '%s\n' "${imports[@]}" | median)" "$(printf '%s\n' "${searches[@]}" | median)" \
        "$(printf '%s\n' "${empties[@]}" | median)"
}
echo "| build | import of $count (s) | search \"ros\" (s) | empty run (s) |"
echo "|---|---|---|---|"
measure linux "$tool"
measure wine "${wine[@]}"
