#!/usr/bin/env bash
# Checks that each layer includes only the layers below it:
#   paradox/ (the engine, no Qt at all) <- contacts/ (no Qt at all) <- dataset/ <- controls/ <- data/, forms/ <- app/
# and pennadex-db (tools/), which links paradox/, contacts/, dataset/ and data/, uses no Qt Widgets; so neither do the
# layers it links. contacts/ (the contact table's layout, vCard, CSV, encodings, import and export) stays free of Qt
# because the launcher, which uses no Qt, creates the contact table through it; its CardDAV client, contacts/carddav/,
# speaks HTTP through Qt Network and so may use Qt, but not Qt Widgets; so may contacts/sync, the synchronisation with
# a CardDAV server built on it. Includes are written from the source root ("paradox/Table.h"); one that climbs out of its folder
# with "../" hides where it goes and is refused everywhere.
#   scripts/check-layers.sh [BUILD_DIR]
# With BUILD_DIR, also checks that the pennadex-db built there does not load Qt Widgets.
# Prints one line per broken rule and exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folder, the project folders its files may include from, and whether Qt may be included at all (none, core:
# anything but Qt Widgets, all).
rules=(
    "paradox  paradox                                         none"
    "contacts paradox,contacts                                none"
    "contacts/carddav paradox,contacts                        core"
    "contacts/sync paradox,contacts                           core"
    "dataset  paradox,contacts,dataset                        core"
    "controls paradox,contacts,dataset,controls               all"
    "data     paradox,contacts,dataset,controls,data          core"
    "forms    paradox,contacts,dataset,controls,data,forms    all"
    "app      paradox,contacts,dataset,controls,data,forms,app all"
    "tools    paradox,contacts,dataset,data,tools             core"
)
# A folder with a rule of its own inside another's (contacts/carddav) is checked by its own rule only.
rule_dirs=()
for rule in "${rules[@]}"; do
    rule_dirs+=("${rule%% *}")
done
project_dirs=" paradox contacts dataset controls data forms app tools tests bench fuzz "

# The Qt Widgets headers, by name: <QWidget>, <QtWidgets/QWidget>, <QtWidgets>.
qt_headers=""
for query in qtpaths6 qmake6 qtpaths qmake; do
    if command -v "$query" >/dev/null 2>&1; then
        qt_headers=$("$query" -query QT_INSTALL_HEADERS 2>/dev/null || true)
        [[ -d "$qt_headers/QtWidgets" ]] && break
    fi
done
if [[ ! -d "$qt_headers/QtWidgets" ]]; then
    for candidate in /usr/include/*/qt6 /usr/include/qt6; do
        [[ -d "$candidate/QtWidgets" ]] && qt_headers=$candidate && break
    done
fi
if [[ ! -d "$qt_headers/QtWidgets" ]]; then
    echo "check-layers: cannot find the Qt Widgets headers (is qt6-base-dev installed?)" >&2
    exit 2
fi

is_widgets_header() {
    local header=$1
    [[ $header == QtWidgets || $header == QtWidgets/* ]] && return 0
    [[ $header != */* && -f "$qt_headers/QtWidgets/$header" ]]
}

failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

for rule in "${rules[@]}"; do
    read -r dir allowed qt <<<"$rule"
    [[ -d $dir ]] || continue
    prune=()
    for other in "${rule_dirs[@]}"; do
        [[ $other == "$dir"/* ]] && prune+=(-path "$other" -prune -o)
    done
    while IFS= read -r file; do
        # "12:#include <QString>" -> line 12, header QString
        while IFS= read -r found; do
            line=${found%%:*}
            [[ ${found#*:} =~ include[[:space:]]*[\<\"]([^\>\"]+) ]] || continue
            header=${BASH_REMATCH[1]}
            if [[ $header == *../* ]]; then
                fail "$file:$line: includes \"$header\": includes are written from the source root, not with ../"
                continue
            fi
            top=${header%%/*}
            if [[ $header == */* && $project_dirs == *" $top "* && ",$allowed," != *",$top,"* ]]; then
                fail "$file:$line: includes $header: $dir/ may include only from $allowed"
                continue
            fi
            if [[ $header == Q* ]]; then
                if [[ $qt == none ]]; then
                    fail "$file:$line: includes <$header>: $dir/ uses no Qt"
                elif [[ $qt == core ]] && is_widgets_header "$header"; then
                    fail "$file:$line: includes <$header>: $dir/ uses no Qt Widgets"
                fi
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
    done < <(find "$dir" "${prune[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print | sort)
done

if [[ $# -ge 1 ]]; then
    tool="$1/tools/pennadex-db/pennadex-db"
    if [[ ! -x $tool ]]; then
        fail "$tool: not built, so its libraries cannot be checked"
    elif readelf -d "$tool" | grep -q 'NEEDED.*Qt6Widgets'; then
        fail "$tool: loads Qt Widgets"
    fi
fi

if ((failures > 0)); then
    echo "check-layers: $failures problem(s) with the layering" >&2
    exit 1
fi
echo "check-layers: every layer includes only the layers below it"
