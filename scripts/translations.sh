#!/usr/bin/env bash
# The windows' catalogue of the libraries' texts, app/translations/pennadex_it.ts, kept in step with the texts the
# code marks with PENNADEX_TEXT(context, source) (contacts/Text.h), with Qt's lupdate:
#   scripts/translations.sh update   adds the texts newly marked (to be translated: type="unfinished") and marks those
#                                     no longer in the code (type="vanished"); translations already made are kept
#   scripts/translations.sh check    changes nothing; exit 1, naming them, when a marked text has no Italian
#                                     translation or the catalogue holds a text the code no longer marks
# Only PENNADEX_TEXT is read: the windows' own tr() texts are Italian already, and the .ui files are not read.
# Exit 77 when lupdate is missing (Debian: qt6-l10n-tools).
set -euo pipefail
cd "$(dirname "$0")/.."
catalogue=app/translations/pennadex_it.ts
sources=(contacts dataset data controls forms app)

lupdate=""
for candidate in lupdate lupdate-qt6 /usr/lib/qt6/bin/lupdate; do
    command -v "$candidate" >/dev/null 2>&1 && lupdate=$(command -v "$candidate") && break
done
[ -n "$lupdate" ] || { echo "translations: lupdate not found (Debian: qt6-l10n-tools)" >&2; exit 77; }

run_lupdate() {
    "$lupdate" -silent -locations none -no-ui-lines -extensions cpp,h -target-language it_IT \
        -tr-function-alias QT_TRANSLATE_NOOP+=PENNADEX_TEXT,tr=pennadexUnmarkedTr,translate=pennadexUnmarkedTranslate \
        "${sources[@]}" -ts "$1" 2> >(grep -v 'Ignoring definition of undeclared qualified class' >&2)
}

case "${1:-}" in
update)
    run_lupdate "$catalogue"
    grep -c 'type="unfinished"' "$catalogue" | sed 's/^/translations: to translate: /'
    ;;
check)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    cp "$catalogue" "$scratch/pennadex_it.ts"
    run_lupdate "$scratch/pennadex_it.ts"
    python3 - "$scratch/pennadex_it.ts" <<'PY'
import sys
import xml.etree.ElementTree as tree

problems = []
for context in tree.parse(sys.argv[1]).getroot().iter("context"):
    name = context.findtext("name")
    for message in context.iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        kind = translation.get("type") if translation is not None else "unfinished"
        if kind == "unfinished" or not (translation.text or "").strip():
            problems.append(f"{name}: \"{source}\" has no Italian translation")
        elif kind in ("vanished", "obsolete"):
            problems.append(f"{name}: \"{source}\" is translated but no longer marked in the code")
for problem in problems:
    print(problem)
if problems:
    print(f"translations: {len(problems)} problem(s); run scripts/translations.sh update and translate", file=sys.stderr)
    sys.exit(1)
print("translations: every marked text has its Italian translation")
PY
    ;;
*)
    echo "usage: scripts/translations.sh update|check" >&2
    exit 2
    ;;
esac
