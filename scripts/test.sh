#!/usr/bin/env bash
# Every test: installs what the tests need besides the build's packages
# (scripts/setup.sh test) and runs the main job (build.sh). It then builds
# each test once: the end-to-end runs, the test modules and the benchmarks
# into the main job's two trees, the unit tests into the sanitizers' tree.
# It runs the end-to-end runs of the native and the Wine stand-in on the real
# modules, the workbench served natively and under Wine and its page in
# chromium (with one Wine server for the run, and no process of the Wine
# prefix left when it ends: scripts/wine-session.sh), then the unit tests
# under the address and undefined-behaviour sanitizers. A minute of fuzzing
# of the module reader and check (and 20 s of the workbench's request
# handling) runs beside the end-to-end runs, at the lowest priority: those
# leave most of a core idle, waiting on Wine, servers and the browser.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
bash scripts/build.sh
jobs=$(nproc)

cmake --preset native-tests >/dev/null
cmake --build --preset native-tests -j "$jobs"
cmake --preset cross-tests >/dev/null
cmake --build --preset cross-tests -j "$jobs"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"

# A new Wine prefix is made first, alone: its first boot is the most fragile
# of Wine's steps under emulation, and the slowest.
bash scripts/wine.sh
# The fuzzers in a session of their own (so that one signal ends them and
# their targets), their output kept until the end-to-end runs are done.
fuzz_log=build/fuzz-beside.log
setsid nice -n 19 bash scripts/fuzz.sh 60 >"$fuzz_log" 2>&1 &
fuzzing=$!
# The Wine session runs in the background too, so that an interruption
# reaches it at once (as TERM: a background job of a script does not see INT).
bash scripts/wine-session.sh ctest --test-dir build/native --output-on-failure -j "$jobs" &
session=$!
trap 'kill -TERM "$session" 2>/dev/null; kill -TERM -- "-$fuzzing" 2>/dev/null' INT TERM
status=0
wait "$session" || status=$?
while kill -0 "$session" 2>/dev/null; do wait "$session" || status=$?; done
fuzz_status=0
wait "$fuzzing" || fuzz_status=$?
while kill -0 "$fuzzing" 2>/dev/null; do wait "$fuzzing" || fuzz_status=$?; done
trap - INT TERM
cat "$fuzz_log"
[ "$status" = 0 ] || exit "$status"
[ "$fuzz_status" = 0 ] || exit "$fuzz_status"

ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE "wine|dist"
