#!/usr/bin/env bash
# Installs what is needed, builds the program and its tool (with every core), creates the demo contact table if it
# is missing and starts Pennadex on it.
# The program looks for its table in "../Pennadex" from its working folder: demo/work -> demo/Pennadex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Only what is started here: the program and the tool that makes its demo table (scripts/test.sh builds everything).
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- pennadex pennadex-db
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
