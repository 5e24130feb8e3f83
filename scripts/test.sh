#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test: a normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# A build's precompiled headers (several GB) and the Wine prefixes of the Windows tests serve only the step that made
# them. Removing them once that step is done keeps the disk this run needs to about one build at a time, so that a
# machine with little free space runs every step; each removal says what is left.
release() {
    local dir=$1
    find "$dir" -name '*.gch' -delete
    [ ! -d "$dir/wine" ] || rm -rf "$dir/wine"
    echo "disk: $(du -sh "$dir" | cut -f1) kept in $dir, $(df -h --output=avail . | tail -1 | tr -d ' ') free"
}

echo "== format check"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build"
# The same settings as the ci preset (CMakePresets.json), in the directory the later steps use. Both builds keep line
# tables only (-g1): a failure's stack still names files and lines, and the compiler and linker write a fraction of
# the debug information, which nothing here reads.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENNADEX_WERROR=ON -DPENNADEX_BENCH=ON -DPENNADEX_INTEROP=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
echo "== layers"
scripts/check-layers.sh build
release build
echo "== tests"
# As many tests at once as there are cores, the longest first (their COST).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
echo "== Debian package: build, install, start from the menu entry, remove"
tests/install/check-package.sh build

echo "== Windows: cross-built, tested under Wine, installed from its MSI"
scripts/test-windows.sh build-windows
release build-windows

echo "== sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DPENNADEX_SANITIZE=ON -DPENNADEX_BENCH=OFF -DPENNADEX_INTEROP=ON \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
release build-asan
echo "== sanitizer tests"
# Qt's own libraries are not instrumented; their one-off allocations at exit are not ours to report.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" --timeout 600 -LE no-sanitizer)
echo "== benchmark smoke run (10k, times not judged)" && build/bench/pennadex-bench --sizes 10k --smoke --data build/bench-data >/dev/null
echo "== sync benchmark smoke run (200 contacts, times not judged)" && bench/sync/sync-bench.py --smoke --tool build/tools/pennadex-db/pennadex-db >/dev/null
echo "== fuzzing (20 s per target)" && scripts/fuzz.sh 20
