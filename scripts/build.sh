#!/usr/bin/env bash
# Configures and builds one tree with every core the machine gives this process (nproc):
#   scripts/build.sh DIR [extra cmake arguments] [-- TARGET...]
# With targets after "--", builds only those and what they need. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number
# of jobs instead.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
configure=()
while (($#)) && [[ $1 != -- ]]; do
    configure+=("$1")
    shift
done
targets=()
if (($#)); then
    shift
    for target in "$@"; do
        targets+=(--target "$target")
    done
fi
cmake -S . -B "$dir" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
