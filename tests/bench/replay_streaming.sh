#!/usr/bin/env bash
# Peak memory of a replay through flights of 10,000 and 1,000,000 rows: the
# rows stream, so the maximum resident size stays flat.
#   tests/bench/replay_streaming.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
set -euo pipefail
cd "$(dirname "$0")/../.."
gaugehost="${1:-dist/host/gaugehost}"
gauges="${2:-dist/gauges}"
layout="${3:-$(ls dist/release/korvan-gauges-*/panel_snippet.cfg | head -1)}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A flight of N rows, 0.1 s apart, every variable changing on every row.
make_flight() {
  awk -v rows="$1" 'BEGIN {
    print "# title: streaming benchmark"
    print "# marker: 1 start"
    print "# click: 2 korvan_flaps 25,56"
    print "time,altitude,barometric_setting,airspeed,airspeed_striped,load_factor,flap_lever,oil_pressure,hydraulic_pressure,fuel_quantity,radio_compass_card,radio_compass_bearing"
    for (i = 0; i < rows; i++) {
      t = i / 10
      printf "%.1f,%d,%.2f,%.1f,%d,%d,%d,%d,%d,%.1f,%.2f,%.2f\n", t, (i * 7) % 20000, 29 + (i % 200) / 100, (i % 6000) / 10,
        51200, 624 + (i % 300), (i % 3) * 8191, 10000 + (i % 5000), 432000, 3000 - (i % 3000), (i % 3600) / 10, (i % 3590) / 10
    }
  }' >"$2"
}

for rows in 10000 1000000; do
  flight="$work/flight_$rows.csv"
  make_flight "$rows" "$flight"
  last=$(awk -v rows="$rows" 'BEGIN { printf "%.1f", (rows - 1) / 10 }')
  for mode in "--at $last --png $work/last.png" "--out $work/a.webp --fps 1 --speed $(awk -v rows="$rows" 'BEGIN { s = rows / 10 / 100; printf "%d", (s > 1000 ? 1000 : s) }')"; do
    /usr/bin/time -f "%M %e" -o "$work/time" "$gaugehost" replay "$flight" --gauges "$gauges" --layout "$layout" $mode >/dev/null
    read -r kb seconds <"$work/time"
    printf '%8d rows  %-7s  %7.1f MB file  max resident %6.1f MB  %6.2f s\n' "$rows" "${mode%% *}" \
      "$(awk -v b="$(stat -c %s "$flight")" 'BEGIN { print b / 1048576 }')" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$seconds"
  done
done
