#!/usr/bin/env bash
# Collects the seed inputs of every fuzz target into DIR/<target>/ from the shared test tables, the test fixtures
# and the kept regression cases: fuzz/make-corpus.sh DIR
set -euo pipefail
out=${1:?usage: make-corpus.sh DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
tables=$src/../shared/testdata/paradox
marker=PDXFUZZ:
maxSize=$((512 * 1024)) # larger tables slow every run down and add nothing the small ones lack

rm -rf "$out"
mkdir -p "$out"/{fuzz_table_open,fuzz_memo,fuzz_index,fuzz_val,fuzz_filter,fuzz_import,fuzz_vcard,fuzz_check,fuzz_repair,fuzz_sync}

# The companion of table DB with extension EXT (any letter case), or nothing.
companion() {
    local base=${1%.*} ext=$2 f
    for f in "$base.$ext" "$base.${ext,,}" "$base.${ext^^}"; do
        if [[ -f $f ]]; then
            echo "$f"
            return
        fi
    done
}
small() { (($(stat -c %s "$1") <= maxSize)); }
seedName() { local p=${1#"$tables"/}; echo "${p//\//_}"; }

if [[ -d $tables ]]; then
    while IFS= read -r db; do
        small "$db" || continue
        name=$(seedName "$db")
        {
            cat "$db"
            for pair in PX:P MB:M VAL:V; do
                f=$(companion "$db" "${pair%:*}")
                if [[ -n $f ]] && small "$f"; then
                    printf '%s%s' "$marker" "${pair#*:}"
                    cat "$f"
                fi
            done
        } >"$out/fuzz_table_open/$name"
        # The table alone too: damage to the .DB then meets no companion.
        cp "$db" "$out/fuzz_table_open/$name.alone"
        # check reads the same files.
        cp "$out/fuzz_table_open/$name" "$out/fuzz_check/$name"
        # repair too: the fuzzer's damage is what it mends.
        cp "$out/fuzz_table_open/$name" "$out/fuzz_repair/$name"
    done < <(find "$tables" -type f -iname '*.db')
    while IFS= read -r f; do
        if small "$f"; then cp "$f" "$out/fuzz_memo/$(seedName "$f")"; fi
    done < <(find "$tables" -type f -iname '*.mb')
    while IFS= read -r f; do
        if small "$f"; then cp "$f" "$out/fuzz_index/$(seedName "$f")"; fi
    done < <(find "$tables" -type f -iname '*.px')
    while IFS= read -r f; do
        db=$(companion "$f" DB)
        [[ -n $db ]] || continue
        # The target's first byte is the table's field count (header offset 0x21).
        count=$(od -An -tu1 -j33 -N1 "$db" | tr -d ' ')
        { printf "\\$(printf '%03o' "$count")"; cat "$f"; } >"$out/fuzz_val/$(seedName "$f")"
    done < <(find "$tables" -type f -iname '*.val')
    for f in "$tables"/generated/*.tsv; do
        if [[ -f $f ]]; then cp "$f" "$out/fuzz_import/$(basename "$f")"; fi
    done
else
    echo "make-corpus.sh: $tables is absent; seeding from the fixtures only" >&2
fi

# Filter texts from the filter tests: the first quoted string after each row name.
n=0
grep -h 'QTest::newRow' "$src/tests/dataset/TestFilter.cpp" | sed -n 's/^[^<]*<< "\(\([^"\\]\|\\.\)*\)".*/\1/p' |
    while IFS= read -r text; do
        n=$((n + 1))
        printf '%b' "$text" >"$out/fuzz_filter/test-$n"
    done
i=0
for text in "Nome = 'ros*'" "not (Eta > 3 or Importo <= -2.5) and [Note] <> ''" "Nato = '17/05/1990'" \
    "((((Nome = 'a'))))" "Cognome = 'D''A*' AND Telefono >= 0" "'x' = 'x'"; do
    i=$((i + 1))
    printf '%s' "$text" >"$out/fuzz_filter/hand-$i"
done

# Import texts: the demo address book, and small files naming the import table's fields.
cp "$src/scripts/demo-contacts.csv" "$out/fuzz_import/"
printf 'Codice,Nome,Eta,Importo,Nato,Attivo,Appunti\r\nA1,"Rossi, Mario",30,12.50,17/05/1990,True,"due\r\nrighe"\r\n' \
    >"$out/fuzz_import/keyed.csv"
printf 'Codice\tNome\tOra\tQuando\tNumero\tValore\nB2\tBianchi\\tAnna\t10:30:00\t01/02/2003 04:05:06\t-7\t1e3\nB2\tDup\t\t\t\t\n' \
    >"$out/fuzz_import/duplicate-key.tsv"

# Contacts as other programs write them: the CSV samples seed the import, the vCards their own target.
for f in "$src"/tests/data/contacts/*.csv; do cp "$f" "$out/fuzz_import/"; done
for f in "$src"/tests/data/contacts/*.vcf; do cp "$f" "$out/fuzz_vcard/"; done

# What a synchronisation reads (the first byte chooses): server cards (the vCard samples), a multistatus answer, and
# state files in the first releases' JSON and in today's layout.
for f in "$src"/tests/data/contacts/*.vcf; do { printf '\000'; cat "$f"; } >"$out/fuzz_sync/card-$(basename "$f")"; done
printf '\001%s' '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop><d:getetag>"e1"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><d:response><d:href>/b/2.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response><d:sync-token>http://t/1</d:sync-token></d:multistatus>' \
    >"$out/fuzz_sync/multistatus.xml"
printf '\002%s' '{"version": 1, "account": "http://h/", "user": "u", "addressbook": "http://h/b/", "token": "t1", "cards": [{"href": "/b/1.vcf", "etag": "\"e1\"", "uid": "1", "fields": ["Mario", "Rossi", "06 1", "", "", "m@x.org", ""], "card": "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mario Rossi\r\nEND:VCARD\r\n"}]}' \
    >"$out/fuzz_sync/state.json"
python3 - "$out/fuzz_sync/state.bin" <<'STATE'
import struct, sys
text = lambda s: struct.pack("<I", len(s)) + s
card = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mario Rossi\r\nUID:1\r\nEND:VCARD\r\n"
head = b"".join(text(s) for s in (b"http://h/", b"u", b"http://h/b/", b"t1", b"d1"))
head += struct.pack("<II", 1, 1) + text(b"/b/group.vcf") + text(b'"g1"') + struct.pack("<I", 1)
head += b"".join(text(s) for s in (b"/b/1.vcf", b'"e1"', b"1", b"Mario", b"Rossi", b"06 1", b"", b"", b"m@x.org", b""))
head += struct.pack("<I", len(card))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x02PNDXSYNC" + struct.pack("<III", 3, 7, 20 + len(head)) + head + card)
STATE

printf '\003\007HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n1e;x=1\r\n<d:multistatus xmlns:d="DAV:">\r\n10\r\n</d:multistatus>\r\n0\r\nX-T: 1\r\n\r\n' \
    >"$out/fuzz_sync/http-chunked"
printf '\003\100HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello' \
    >"$out/fuzz_sync/http-interim"
printf '\003\001HTTP/1.0 200 OK\r\n\r\nuntil the end' >"$out/fuzz_sync/http-until-close"

# Every kept regression case seeds its target again.
for dir in "$src"/fuzz/regressions/*/; do
    [[ -d $dir ]] || continue
    target=$(basename "$dir")
    if [[ -d $out/$target ]]; then find "$dir" -type f ! -name '*.md' -exec cp {} "$out/$target/" \;; fi
done
for dir in "$out"/*/; do
    echo "$(basename "$dir"): $(find "$dir" -type f | wc -l) seeds"
done
