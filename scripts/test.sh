#!/usr/bin/env bash
# Every test: installs what the tests need besides the build's packages
# (scripts/setup.sh test) and runs the main job (build.sh). It then builds
# each test once: the end-to-end runs, the test modules and the benchmarks
# into the main job's two trees, the unit tests into the sanitizers' tree.
# It runs the end-to-end runs of the native and the Wine stand-in on the real
# modules, the workbench served natively and under Wine and its page in
# chromium (with one Wine server for the run, and no process of the Wine
# prefix left when it ends: scripts/wine-session.sh), then the unit tests
# under the address and undefined-behaviour sanitizers. Beside the end-to-end
# runs, at the lowest priority, the fuzz tree and the sanitizers' tree are
# built (those runs leave much of the machine idle, waiting on Wine, servers
# and the browser); then a minute of fuzzing of the module reader and check
# (and 20 s of the workbench's request handling) runs beside the unit tests.
# The fuzz tree comes first so that the fuzzing starts with the unit tests
# instead of after its own build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/beside.sh

bash scripts/setup.sh test
bash scripts/build.sh
jobs=$(nproc)

cmake --preset native-tests >/dev/null
cmake --preset cross-tests >/dev/null
# The two trees build side by side (the main job drew the artwork the cross
# tree's test modules embed).
beside_start cmake --build --preset cross-tests -j "$jobs"
cmake --build --preset native-tests -j "$jobs"
beside_wait "test.sh: the cross tree's tests did not build (their errors are above)"
cmake --preset sanitize >/dev/null

# The work beside, in a session of its own (so that one signal ends it and
# whatever it started), its output kept until the end: the unit tests' and
# the end-to-end tests' come first.
# Where the kernel shares the CPU between sessions first (autogroups), a
# session's own niceness is what yields to the others: set to 19 as well.
# It marks when both trees are built: the unit tests need no more,
# and run while the fuzzers go on beside them.
beside_log=build/beside.log
built=build/sanitize/.built-for-the-tests
rm -f "$built"
beside_start nice -n 19 bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null
  bash scripts/fuzz.sh --build && cmake --build --preset sanitize -j "$1" && touch "$2" &&
  FUZZ_INPUT_TIMEOUT=60 bash scripts/fuzz.sh 60' beside "$jobs" "$built" \
  >"$beside_log" 2>&1
beside=$beside_pid
# The Wine session runs in the background too, so that an interruption
# reaches it at once (as TERM: a background job of a script does not see INT).
bash scripts/wine-session.sh ctest --test-dir build/native --output-on-failure -j "$jobs" &
session=$!
interrupted="" units=""
stop_all() {
  interrupted=$1
  for job in $session $units; do kill -TERM "$job" 2>/dev/null || true; done
  kill -TERM -- "-$beside" 2>/dev/null || true
}
trap 'stop_all 130' INT
trap 'stop_all 143' TERM
# A job's status, however many trapped signals interrupt the wait (a wait
# that a trap cut short answers above 128 with the job still there).
status_of() {
  local status
  while :; do
    wait "$1" && return 0 || status=$?
    [ "$status" -gt 128 ] && [ "$status" != 255 ] && kill -0 "$1" 2>/dev/null || return "$status"
  done
}
status=0
status_of "$session" || status=$?
session=""

# The unit tests under the sanitizers, once their tree is built (the fuzzers
# beside them yield), in the background as well for the same reason.
while [ -z "$interrupted" ] && [ ! -e "$built" ] && kill -0 "$beside" 2>/dev/null; do sleep 1; done
unit_status=0
if [ -z "$interrupted" ] && [ -e "$built" ]; then
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE "wine|dist" &
  units=$!
  status_of "$units" || unit_status=$?
  units=""
fi
beside_status=0
status_of "$beside" || beside_status=$?
trap - INT TERM EXIT
cat "$beside_log"
[ -z "$interrupted" ] || exit "$interrupted"
[ "$status" = 0 ] || exit "$status"
[ "$beside_status" = 0 ] || exit "$beside_status"
exit "$unit_status"
