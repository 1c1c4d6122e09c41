#!/usr/bin/env bash
# Configures and builds the four presets: native (Linux: morvarc.so, morvimg.so, morvhost
# and the tests), win-x86 (.spi), win-x64 (.sph and morvhost.exe), win-arm64 (.spha).
# One line per preset with the time it took; the compilers' output goes to
# build/logs/build.log, whose last lines are shown when a build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
step_log=$PWD/build/logs/build.log
source scripts/steps.sh
: >"$step_log"

build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1"
}
for preset in native win-x86 win-x64 win-arm64; do
    run_step "build: $preset" build_preset "$preset"
done
