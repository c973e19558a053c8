#!/usr/bin/env bash
# Peak memory of a replay through flights of 10,000 and 1,000,000 rows: the
# rows stream, so the maximum resident size stays flat.
#   tests/bench/replay_streaming.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
trap 'rm -rf "$work"' EXIT

for rows in 10000 1000000; do
  flight="$work/flight_$rows.csv"
  bash tests/bench/make_flight.sh "$rows" "$flight"
  last=$(awk -v rows="$rows" 'BEGIN { printf "%.1f", (rows - 1) / 10 }')
  for mode in "--at $last --png $work/last.png" "--out $work/a.webp --fps 1 --speed $(awk -v rows="$rows" 'BEGIN { s = rows / 10 / 100; printf "%d", (s > 1000 ? 1000 : s) }')"; do
    /usr/bin/time -f "%M %e" -o "$work/time" "$gaugehost" replay "$flight" --gauges "$gauges" --layout "$layout" $mode >/dev/null
    read -r kb seconds <"$work/time"
    printf '%8d rows  %-7s  %7.1f MB file  max resident %6.1f MB  %6.2f s\n' "$rows" "${mode%% *}" \
      "$(awk -v b="$(stat -c %s "$flight")" 'BEGIN { print b / 1048576 }')" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$seconds"
  done
done
