#!/usr/bin/env bash
# Fuzzes the module reader and `gaugehost check` for a bounded time:
#   scripts/fuzz.sh [SECONDS]          (default 60)
# Builds the fuzz tree (preset `fuzz`, clang with libFuzzer, address and
# undefined-behaviour sanitizers), seeds it with the built modules, the test
# modules, the PE reader's fixture and every kept regression input, and keeps
# its corpus in build/fuzz/corpus between runs. A crashing input is written to
# build/fuzz/crashes/ and fails the run; keep it in tests/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2 >/dev/null

seeds=build/fuzz/seeds
corpus=build/fuzz/corpus
crashes=build/fuzz/crashes
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$crashes"
for seed in dist/gauges/*.gau build/cross/fixtures/*.gau build/native/tests/pe_fixture/pe_fixture.dll \
            tests/fuzz/regressions/*; do
  [ -f "$seed" ] && [ "$(basename "$seed")" != README.md ] && cp "$seed" "$seeds/"
done

# -timeout: one input taking seconds is a hang; -rss_limit_mb also caps any
# single allocation (malloc_limit_mb follows it).
status=0
build/fuzz/tests/fuzz/check_fuzzer "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=1024 -artifact_prefix="$crashes/" -print_final_stats=1 2>build/fuzz/last-run.log || status=$?
grep -E '^(stat::|#[0-9]+ *DONE|INFO: .*corpus)' build/fuzz/last-run.log || true
if [ "$status" != 0 ]; then
  tail -40 build/fuzz/last-run.log >&2
  echo "fuzz: the fuzzer found a failing input in $crashes/; keep it in tests/fuzz/regressions/ and fix the fault" >&2
  exit 1
fi
echo "fuzz: corpus $(ls "$corpus" | wc -l) inputs"
