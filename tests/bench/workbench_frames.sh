#!/usr/bin/env bash
# The workbench's frames under load: the serving process pinned to two cores,
# its CPU and the frames each page gets, with all nine gauges moving (a slider
# POSTing every variable every 4 ms) for 1 page and for 100, and idle with no
# page; RUNS runs of each (3 by default), one line a run.
#   tests/bench/workbench_frames.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
# SERVER_CPUS (12,13) and CLIENT_CPUS (0-11) choose the cores; RUNS,
# SECONDS_PER_RUN (10), PAGE_COUNTS ("1 100") and IDLE_SECONDS (20; 0: no
# idle runs) the runs. The pages and the slider are
# build/native/tests/workbench_bench --load (BENCH names another).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
bench="${BENCH:-build/native/tests/workbench_bench}"
server_cpus="${SERVER_CPUS:-12,13}"
client_cpus="${CLIENT_CPUS:-0-11}"
runs="${RUNS:-3}"
seconds="${SECONDS_PER_RUN:-10}"
idle_seconds="${IDLE_SECONDS:-20}"
page_counts="${PAGE_COUNTS:-1 100}"
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_server() {
  taskset -c "$server_cpus" "$gaugehost" serve "$gauges" --layout "$layout" --port 0 >"$work/out" 2>"$work/err" &
  server=$!
  for _ in $(seq 100); do grep -q serving "$work/out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
  [ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
  sleep 1  # the modules' first frames done
}

stop_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}

echo "$gaugehost, server on cores $server_cpus, pages and slider on $client_cpus"
for pages in $page_counts; do
  for run in $(seq "$runs"); do
    start_server
    taskset -c "$client_cpus" "$bench" --load "$port" "$server" "$pages" "$seconds"
    stop_server
  done
done
for run in $(seq "$runs"); do
  [ "$idle_seconds" = 0 ] && break
  start_server
  taskset -c "$client_cpus" "$bench" --load "$port" "$server" 0 "$idle_seconds" --still
  stop_server
done
