#!/usr/bin/env bash
# Every test: builds what is needed (see build.sh), then runs the native unit
# tests, the end-to-end runs of the native and the Wine stand-in on the real
# modules, the workbench served natively and under Wine and its page in
# chromium, the unit tests again under the sanitizers, and a minute of fuzzing
# of the module reader and check (and 20 s of the workbench's request handling).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
bash scripts/wine.sh   # makes the Wine prefix once, before tests run in parallel

# One Wine server for the whole run (a run then takes a fraction of a
# second instead of seconds), ended when the tests end, whatever happens.
export WINEPREFIX="$PWD/build/wineprefix"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program; started here, detached,
# none of them inherits a test's pipe and keeps its reader waiting.
WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir build/native --output-on-failure -j "$(nproc)"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)" -LE "wine|dist"

bash scripts/fuzz.sh 60
