#!/usr/bin/env bash
# The workbench against hostile input: flight files built to make it work or
# grow without end, each uploaded and then sought to its end, and hundreds of
# pages that never read. For each: the answer's status, the wall time, and
# the serving process's peak resident memory so far (VmHWM), against the
# documented ceiling of 100 MB.
#   tests/bench/workbench_hostile.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
server=
pages=()
cleanup() {
  for fd in "${pages[@]}"; do exec {fd}>&- 2>/dev/null || true; done
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$gaugehost" serve "$gauges" --layout "$layout" --port 0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 300); do grep -q serving "$work/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
[ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server/status"; }

# request METHOD PATH [BODY-FILE [TYPE]]: "STATUS SECONDS"
request() {
  local data=()
  [ -n "${3:-}" ] && data=(--data-binary "@$3" -H "Content-Type: ${4:-text/csv}")
  curl -sS -o /dev/null -w '%{http_code} %{time_total}' -X "$1" "${data[@]}" "http://127.0.0.1:$port$2"
}
report() { printf '%-52s %s  %5.2f s   peak %6.1f MB\n' "$1" "${2% *}" "${2#* }" "$(peak_mb)"; }

rows=$'time,altitude\n0,1\n100,2\n'
make() {  # make NAME: the file's text on standard output
  case "$1" in
    holds_past_the_bound) for _ in $(seq 200); do echo "# hold: 0 korvan_altimeter 30,170 times 100000"; done; printf '%s' "$rows" ;;
    holds_at_the_bound) for i in $(seq 10); do echo "# hold: $i korvan_altimeter 30,170 times 10000"; done
      printf 'time,altitude\n0,1\n1100,2\n' ;;
    step_words) printf '# step:'; for _ in $(seq 5000); do printf ' altitude'; done; echo; printf '%s' "$rows" ;;
    million_markers) awk 'BEGIN { for (i = 0; i < 1000000; i++) print "# marker: 1 Flaps" }'; printf '%s' "$rows" ;;
    megabyte_line) printf 'time,altitude\n0,'; head -c 1048576 /dev/zero | tr '\0' '1'; echo ;;
    million_rows) bash tests/bench/make_flight.sh 1000000 /dev/stdout ;;
  esac
}
printf '%-52s %s\n' "started" "peak $(peak_mb) MB"
for name in holds_past_the_bound holds_at_the_bound step_words million_markers megabyte_line million_rows; do
  make "$name" >"$work/$name.csv"
  answer=$(request POST "/api/replay/open?name=$name.csv" "$work/$name.csv")
  report "$name ($(stat -c %s "$work/$name.csv") bytes), upload" "$answer"
  [ "${answer% *}" = 200 ] || continue
  printf '{"time": 1e9}' >"$work/seek"
  report "$name, seek to the end" "$(request POST /api/replay "$work/seek" application/json)"
done

# Pages that never read: each gets its snapshot, then falls behind.
key='dGhlIHNhbXBsZSBub25jZQ=='
for _ in $(seq 250); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n' "$port" "$key" >&"$fd"
  pages+=("$fd")
done
printf '{"variables": {"562": 4000}}' >"$work/set"
for value in $(seq 1 50); do
  printf '{"variables": {"562": %d, "74": %d}}' "$((value * 100))" "$((value * 37))" >"$work/set"
  request POST /api/set "$work/set" application/json >/dev/null
  sleep 0.05
done
report "250 pages that never read, 50 changes" "$(request GET /api/state)"
printf '%-52s %s\n' "the documented ceiling" "100 MB"
