#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the four presets, and runs ctest from
# the native build (unit tests, end-to-end cases natively, under wine64 and through the CPU
# emulator, and the checks of the DLLs' export and import tables). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/presets.sh
echo "== ctest --preset native"
ctest --preset native
