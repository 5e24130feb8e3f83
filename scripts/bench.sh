#!/usr/bin/env bash
# Builds the benchmark harness in release mode and runs it: scripts/bench.sh [pennadex-bench options]
#   scripts/bench.sh                      every size (10k, 100k, 1M); tables are generated once and cached
#   scripts/bench.sh --sizes 10k --smoke  one quick pass, as CI runs it
# The harness prints a Markdown table of operation, size, median, anchor and ratio on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${PENNADEX_BENCH_BUILD:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENNADEX_BENCH=ON >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pennadex-bench pennadex-db pennadex
"$dir/bench/pennadex-bench" "$@"
