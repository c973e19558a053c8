#!/usr/bin/env bash
# Every test: builds what is needed (see build.sh), then runs the native unit
# tests, the end-to-end runs of the native and the Wine stand-in on the real
# modules, the unit tests again under the sanitizers, and a minute of fuzzing
# of the module reader and check.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
bash scripts/wine.sh   # makes the Wine prefix once, before tests run in parallel

ctest --test-dir build/native --output-on-failure -j "$(nproc)"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)" -LE wine

bash scripts/fuzz.sh 60
