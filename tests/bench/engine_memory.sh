#!/usr/bin/env bash
# The emulated engine's memory over a run's frames: `gaugehost run` of each
# gauge for 1,000 and for 100,000 frames, with each run's peak resident
# memory and time. A long run (the workbench, a replay) keeps the figure of
# the short one: nothing of the emulator grows with the calls.
#   tests/bench/engine_memory.sh [GAUGEHOST] [GAUGES]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
trap 'rm -rf "$work"' EXIT
printf '%-17s %18s %18s\n' gauge "1,000 frames" "100,000 frames"
for module in "$gauges"/*.gau; do
  row=$(printf '%-17s' "$(basename "$module" .gau)")
  for frames in 1000 100000; do
    /usr/bin/time -f "%M %e" -o "$work/time" "$gaugehost" run "$module" --frames "$frames" >/dev/null
    read -r kb seconds <"$work/time"
    row+=$(printf ' %9s KB %5s s' "$kb" "$seconds")
  done
  echo "$row"
done
