#!/usr/bin/env bash
# Configures and builds the four presets: native (Linux: morvarc.so, morvimg.so, morvhost
# and the tests), win-x86 (.spi), win-x64 (.sph and morvhost.exe), win-arm64 (.spha).
#
#   bash scripts/presets.sh        everything, tests included (scripts/test.sh)
#   bash scripts/presets.sh demo   only what scripts/build.sh runs: natively the plug-ins,
#                                  morvhost, morvemu and fixtool; the Windows presets whole
#                                  (they hold little besides the DLLs and morvhost.exe)
#
# One line per preset with the time it took; the compilers' output goes to
# build/logs/build.log, whose last lines are shown when a build fails. The presets build
# with Ninja; a build folder made earlier by another generator is made again.
set -euo pipefail
cd "$(dirname "$0")/.."
step_log=$PWD/build/logs/build.log
source scripts/steps.sh
: >"$step_log"

scope=${1:-all}
case $scope in
    all|demo) ;;
    *) echo "usage: bash scripts/presets.sh [demo]" >&2; exit 2 ;;
esac

build_preset() {
    local preset=$1 cache=build/$1/CMakeCache.txt
    if [[ -f $cache ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
        rm -rf "build/$preset"
    fi
    cmake --preset "$preset"
    if [[ $scope == demo && $preset == native ]]; then
        cmake --build --preset "$preset" --target morvarc morvimg morvhost morvemu fixtool
    else
        cmake --build --preset "$preset"
    fi
}
for preset in native win-x86 win-x64 win-arm64; do
    what="build: $preset"
    [[ $scope == demo && $preset == native ]] && what="build: native (what the demo runs)"
    run_step "$what" build_preset "$preset"
done
