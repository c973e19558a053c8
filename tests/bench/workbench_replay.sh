#!/usr/bin/env bash
# The workbench replaying flights of 10,000 and 1,000,000 rows: peak memory of
# the serving process (the rows stream, from the named file or from an
# upload's private copy), and the time a seek takes: to the end (every row
# read), backwards (the file read again from its start), and a second of play
# at 16x.
#   tests/bench/workbench_replay.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# seconds_of METHOD PATH [BODY-FILE]: the request's wall time; fails on an error status.
seconds_of() {
  local data=()
  [ -n "${3:-}" ] && data=(--data-binary "@$3")
  curl -sS -f -o /dev/null -w '%{time_total}' -X "$1" "${data[@]}" "http://127.0.0.1:$port$2"
}
control() { printf '%s' "$1" >"$work/body"; seconds_of POST /api/replay "$work/body"; }
peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server/status"; }

for rows in 10000 1000000; do
  flight="$work/flight_$rows.csv"
  bash tests/bench/make_flight.sh "$rows" "$flight"
  last=$(awk -v rows="$rows" 'BEGIN { printf "%.1f", (rows - 1) / 10 }')
  for source in file upload; do
    extra=()
    [ "$source" = file ] && extra=(--replay "$flight")
    "$gaugehost" serve "$gauges" --layout "$layout" --port 0 "${extra[@]}" >"$work/out" 2>"$work/err" &
    server=$!
    for _ in $(seq 100); do grep -q serving "$work/out" 2>/dev/null && break; sleep 0.1; done
    port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
    [ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
    started=$(peak_mb)
    open=0
    [ "$source" = upload ] && open=$(seconds_of POST "/api/replay/open?name=flight.csv" "$flight")
    to_end=$(control "{\"time\": $last}")
    back=$(control "{\"time\": $(awk -v t="$last" 'BEGIN { print t - 1 }')}")
    to_start=$(control '{"time": 0}')
    control '{"playing": true, "speed": 16}' >/dev/null
    sleep 1
    control '{"playing": false}' >/dev/null
    printf '%8d rows  %-6s  %6.1f MB file  peak resident %6.1f MB (%5.1f MB at start)  open %6.2f s  to the end %6.2f s  back 1 s %6.2f s  to the start %5.3f s\n' \
      "$rows" "$source" "$(awk -v b="$(stat -c %s "$flight")" 'BEGIN { print b / 1048576 }')" "$(peak_mb)" "$started" \
      "$open" "$to_end" "$back" "$to_start"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
  done
done
