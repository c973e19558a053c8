#!/usr/bin/env bash
# Fuzzes the module reader and `gaugehost check`, and beside it the
# workbench's request handling, for a bounded time:
#   scripts/fuzz.sh [SECONDS]          (default 60; the request handling gets a third of it, 10 s at least)
#   scripts/fuzz.sh --build            (only builds the fuzz tree, so that a later run starts fuzzing at once)
# An input that runs longer than FUZZ_INPUT_TIMEOUT seconds (10) is a hang.
# Builds the fuzz tree (preset `fuzz`, clang with libFuzzer, address and
# undefined-behaviour sanitizers). The module fuzzer is seeded with the built
# modules, the test modules, the PE reader's fixture and every kept regression
# input; the request fuzzer with tests/fuzz/serve_seeds/. They keep their
# corpora in build/fuzz/corpus and build/fuzz/corpus-serve between runs. A crashing input is written to
# build/fuzz/crashes/ and fails the run; keep it in tests/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=""
[ "${1:-}" = --build ] && build_only=1 && shift
seconds="${1:-60}"
input_timeout="${FUZZ_INPUT_TIMEOUT:-10}"
case "$seconds$input_timeout" in
  *[!0-9]* | "") echo "usage: scripts/fuzz.sh [--build] [SECONDS] (and FUZZ_INPUT_TIMEOUT, whole seconds)" >&2; exit 2 ;;
esac
serve_seconds=$(( seconds / 3 > 10 ? seconds / 3 : 10 ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2 >/dev/null
[ -z "$build_only" ] || exit 0

crashes=build/fuzz/crashes
mkdir -p "$crashes"

# fuzz NAME SUFFIX SECONDS SEED...: runs build/fuzz/tests/fuzz/NAME on its corpus
# (build/fuzz/corpus<SUFFIX>) and the seeds.
fuzz() {
  local name="$1" suffix="$2" time="$3"
  shift 3
  local seeds="build/fuzz/seeds$suffix" corpus="build/fuzz/corpus$suffix" log="build/fuzz/last-run$suffix.log"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus"
  local seed
  for seed in "$@"; do
    [ -f "$seed" ] && [ "$(basename "$seed")" != README.md ] && cp "$seed" "$seeds/"
  done
  # -timeout: one input taking seconds is a hang (FUZZ_INPUT_TIMEOUT, 10 s: the
  # test command gives 60 beside its tests, which leave a fuzzer at the lowest
  # priority next to no processor); -rss_limit_mb also caps any single
  # allocation (malloc_limit_mb follows it).
  local status=0
  "build/fuzz/tests/fuzz/$name" "$corpus" "$seeds" -max_total_time="$time" -timeout="$input_timeout" \
    -rss_limit_mb=1024 -artifact_prefix="$crashes/" -print_final_stats=1 2>"$log" || status=$?
  grep -E '^(stat::|#[0-9]+ *DONE|INFO: .*corpus)' "$log" || true
  if [ "$status" != 0 ]; then
    tail -40 "$log" >&2
    echo "fuzz: $name found a failing input in $crashes/; keep it in tests/fuzz/regressions/ and fix the fault" >&2
    exit 1
  fi
  echo "fuzz: $name corpus $(ls "$corpus" | wc -l) inputs"
}

# The two fuzzers run side by side (each on one core), their reports kept
# apart and shown in order; a fuzzer still running when this script is
# stopped is ended with it.
reports=build/fuzz/reports
mkdir -p "$reports"
# (The fuzzers first: a subshell ended before them would leave them orphaned.)
check="" serve=""
trap 'for job in $check $serve; do pkill -TERM -P "$job" 2>/dev/null || true; kill -TERM "$job" 2>/dev/null || true; done' EXIT
fuzz check_fuzzer "" "$seconds" dist/gauges/*.gau build/cross/fixtures/*.gau \
  build/native/tests/pe_fixture/pe_fixture.dll tests/fuzz/regressions/* >"$reports/check" 2>&1 &
check=$!
fuzz serve_fuzzer -serve "$serve_seconds" tests/fuzz/serve_seeds/* >"$reports/serve" 2>&1 &
serve=$!
status=0
wait "$check" || status=1
wait "$serve" || status=1
trap - EXIT
if [ "$status" = 0 ]; then
  cat "$reports/check" "$reports/serve"
else
  cat "$reports/check" "$reports/serve" >&2
fi
exit "$status"
