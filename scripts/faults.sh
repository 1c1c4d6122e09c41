#!/usr/bin/env bash
# Runs the fault sweep of tests/faults for longer than ctest does: every scenario (or the
# ones named), ROUNDS times over (3 by default), each round a whole sweep: a run without
# a fault, then one run for every fallible call with that call failed. Rounds bring up
# what one sweep may miss: calls whose order changes from run to run, a fault that shows
# now and then. Options beginning with "--" other than --rounds go to every sweep:
# --ansi (through the 8-bit exports), --seconds=S (the time limit of one run),
# --first=N and --last=N (the calls to fail). The folders of failing runs stay in
# build/native/faults-script/<scenario>/fail-N.
#
#   bash scripts/faults.sh [--rounds=N] [SWEEP OPTIONS] [SCENARIO...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
options=()
scenarios=()
for arg in "$@"; do
    case "$arg" in
        --rounds=*) rounds=${arg#--rounds=} ;;
        --*) options+=("$arg") ;;
        *) scenarios+=("$arg") ;;
    esac
done

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target fault_sweep
build=$PWD/build/native  # absolute: every run works in a folder of its own
if [ ${#scenarios[@]} -eq 0 ]; then
    mapfile -t scenarios < <("$build/fault_sweep" --list)
fi

status=0
for round in $(seq 1 "$rounds"); do
    for scenario in "${scenarios[@]}"; do
        echo "== round $round of $rounds: $scenario"
        "$build/fault_sweep" --scenario="$scenario" --host="$build/morvhost_faults" \
            --archive="$build/morvarc_faults.so" --image="$build/morvimg_faults.so" --fixtool="$build/fixtool" \
            --scratch="$build/faults-script" "${options[@]}" || status=1
    done
done
exit $status
