#!/usr/bin/env bash
# Runs every fuzzer of tests/fuzz for longer than ctest does: SECONDS each (default 60),
# from its seeds in tests/fuzz/corpus/<name>, adding what it finds to
# build/native/fuzz/<name>.found, which is kept from run to run. A finding stops the run
# with the input that caused it in build/native/fuzz/ (crash-*, leak-*, timeout-*).
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/setup.sh
cmake --preset native >/dev/null
names=()
for source in tests/fuzz/fuzz_*.cpp; do
    names+=("$(basename "$source" .cpp)")
done
cmake --build --preset native --target "${names[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
for name in "${names[@]}"; do
    echo "== $name: $seconds s"
    found=build/native/fuzz/$name.found
    mkdir -p "$found"
    (cd build/native/fuzz && "./$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        "$name.found" "../../../tests/fuzz/corpus/$name")
done
