#!/usr/bin/env bash
# Installs what is needed, builds, creates the demo contact table if it is missing and starts Pennadex on it.
# The program looks for its table in "../Pennadex" from its working folder: demo/work -> demo/Pennadex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p demo/work demo/Pennadex
table=demo/Pennadex/PennadexParadox.DB
tool=build/tools/pennadex-db/pennadex-db
if [ ! -e "$table" ]; then
    "$tool" create "$table"
    "$tool" import "$table" scripts/demo-contacts.csv
    echo "Created the demo table $table"
fi
"$tool" check "$table"
cd demo/work
exec ../../build/app/pennadex
