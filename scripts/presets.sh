#!/usr/bin/env bash
# Configures and builds the four presets: native (Linux: morvarc.so, morvimg.so, morvhost
# and the tests), win-x86 (.spi), win-x64 (.sph and morvhost.exe), win-arm64 (.spha).
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in native win-x86 win-x64 win-arm64; do
    echo "== build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
