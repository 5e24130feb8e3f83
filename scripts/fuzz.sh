#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer (in build-fuzz) and runs
# each for a bounded time: scripts/fuzz.sh [SECONDS per target, default 30] [TARGET...]
# Runs as many targets at once as there are cores. Prints executions and wall time per target. Fails when a target
# crashes, hangs or allocates without bound; the input that did it is left in build-fuzz/fuzz/artifacts/<target>/
# (minimise it with -minimize_crash=1 and keep it in fuzz/regressions/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(fuzz_table_open fuzz_memo fuzz_index fuzz_val fuzz_filter fuzz_import fuzz_vcard fuzz_check fuzz_repair fuzz_sync)
fi

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENNADEX_FUZZ=ON \
    -DPENNADEX_SANITIZE=ON -DPENNADEX_TESTS=OFF -DPENNADEX_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]}" fuzz-corpus -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

# A leak report from Qt's one-off allocations at exit is not a finding; a leak per run would show as runaway memory.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# run TARGET: one target's bounded run; its result line goes to $dir/fuzz/TARGET.result.
run() {
    local target=$1 corpus=$dir/fuzz/corpus/$1 artifacts=$dir/fuzz/artifacts/$1 log=$dir/fuzz/$1.log start end runs
    local result=ok
    mkdir -p "$corpus" "$artifacts"
    start=$(date +%s.%N)
    # -timeout: one input running longer is a hang; -rss_limit_mb / -malloc_limit_mb: runaway allocation.
    if ! "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$dir/fuzz/seeds/$target" >"$log" 2>&1; then
        result="FAILED (see $log)"
    fi
    end=$(date +%s.%N)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf '%-16s %12s %s  %s\n' "$target" "${runs:-?}" \
        "$(awk -v s="$start" -v e="$end" -v n="${runs:-0}" 'BEGIN { printf "%9.1f %9.0f", e - s, n / (e - s) }')" \
        "$result" >"$dir/fuzz/$target.result"
}

# As many targets at once as the machine has cores: each still runs for SECONDS of its own.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for target in "${targets[@]}"; do
    rm -f "$dir/fuzz/$target.result"
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n
    done
    run "$target" &
done
wait
failed=()
printf '%-16s %12s %9s %9s  %s\n' target executions wall-s exec/s result
for target in "${targets[@]}"; do
    cat "$dir/fuzz/$target.result" 2>/dev/null || echo "$target: no result"
    grep -q ' ok$' "$dir/fuzz/$target.result" 2>/dev/null || failed+=("$target")
done
if ((${#failed[@]} > 0)); then
    echo "fuzz.sh: findings in ${failed[*]}" >&2
    exit 1
fi
