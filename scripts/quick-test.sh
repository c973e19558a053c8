#!/usr/bin/env bash
# Builds only the unit test programs that hold the cases matching REGEX, in
# their own unsanitized tree (preset quick, build/quick), and runs just those
# cases: a test in seconds after a change. REGEX is an extended regular
# expression over "Suite.Case" (a parameterised case as gtest lists it,
# "Instances/Suite.Case/3"); without it every unit test runs. The modules the
# tests load come from build/cross (built first if it has none).
#   scripts/quick-test.sh [REGEX]
# Environment: JOBS (default 3), the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$#" -le 1 ] || { echo "usage: scripts/quick-test.sh [REGEX]" >&2; exit 2; }
regex="${1:-.}"
jobs="${JOBS:-3}"
checked=0
grep -Eq -- "$regex" <<<"" 2>/dev/null || checked=$?
[ "$checked" -ne 2 ] || { echo "quick-test.sh: '$regex' is not an extended regular expression" >&2; exit 2; }

# The unit test program of a test source, by its folder (tests/CMakeLists.txt).
program_of() {
  case "$1" in
    tests/runtime/*) echo runtime_tests ;;
    tests/gauges/*) echo gauge_tests ;;
    tests/geometry/*) echo geometry_tests ;;
    tests/host/*) echo host_tests ;;
    tests/release/*) echo release_tests ;;
    tests/scripts/wine_session_test.cpp) ;;
    tests/scripts/*) echo scripts_tests ;;
    tests/docs/*) echo docs_tests ;;
    tests/tools/flight/*) echo flight_tool_tests ;;
    tests/tools/*) echo artwork_tests ;;
  esac
}

# The programs whose sources declare a matching case, found before building.
declare -A wanted=()
while IFS=: read -r file name; do
  grep -Eq -- "$regex" <<<"$name" || continue
  program=$(program_of "$file")
  [ -n "$program" ] && wanted[$program]=1
done < <(grep -rEo --include='*.cpp' '^TEST(_F|_P)?\([A-Za-z0-9_]+, *[A-Za-z0-9_]+' tests |
         sed -E 's/:TEST(_F|_P)?\(([A-Za-z0-9_]+), */:\2./')
if [ "${#wanted[@]}" -eq 0 ]; then
  echo "quick-test.sh: no unit test case matches '$regex'" >&2
  exit 2
fi

if ! ls build/cross/gauges/*.gau >/dev/null 2>&1; then
  echo "quick-test.sh: building the modules first (build/native, build/cross)" >&2
  cmake --preset native >/dev/null && nice cmake --build --preset native -j "$jobs" >/dev/null
  cmake --preset cross >/dev/null && nice cmake --build --preset cross -j "$jobs" >/dev/null
fi
[ -f build/quick/CMakeCache.txt ] || cmake --preset quick >/dev/null
log=build/quick/quick-test-build.log
if ! nice cmake --build --preset quick -j "$jobs" --target "${!wanted[@]}" >"$log" 2>&1; then
  grep -E "error|Error" "$log" | head -20 >&2
  echo "quick-test.sh: the build of ${!wanted[*]} failed (all of it in $log)" >&2
  exit 1
fi

status=0
for program in "${!wanted[@]}"; do
  cases=$(build/quick/tests/"$program" --gtest_list_tests |
          awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' | grep -E -- "$regex" | paste -sd: -) || true
  [ -n "$cases" ] || continue
  (cd build/quick/tests && ./"$program" --gtest_filter="$cases" --gtest_brief=1) || status=1
done
exit "$status"
