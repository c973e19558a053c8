#!/usr/bin/env bash
# The live feed under a flood: 100,000 datagrams in 2 s (tools/feed's sender
# at 50,000 a second, the sample flight's values), while /api/state is asked
# again and again. Reports the datagrams taken, the frames run meanwhile
# (at most the frame rate reaches the gauges), the API's answer times during
# the flood, and the server's resident memory before and after (VmRSS) and
# its peak (VmHWM).
#   tests/bench/feed_flood.sh [GAUGEHOST] [GAUGES] [PANEL_CFG] [FEED_SENDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
sender="${4:-build/native/tools/feed_sender}"
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$gaugehost" serve "$gauges" --layout "$layout" --port 0 --feed udp://127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 300); do grep -q '^feed ' "$work/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
feed=$(sed -n 's|^feed ||p' "$work/out")
[ -n "$port" ] && [ -n "$feed" ] || { cat "$work/err" >&2; exit 1; }
memory() { awk -v key="$1" '$1 == key":" { printf "%.1f", $2 / 1024 }' "/proc/$server/status"; }
state() { curl -sS "http://127.0.0.1:$port/api/state"; }
field() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

sleep 1
frames_before=$(state | field 'd["frame"]')
rss_before=$(memory VmRSS)
start=$(date +%s.%N)
"$sender" docs/flights/sample_circuit.csv "$feed" --rate 50000 --seconds 2 &
flood=$!
: >"$work/times"
while kill -0 "$flood" 2>/dev/null; do
  curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$port/api/state" >>"$work/times"
done
wait "$flood"
end=$(date +%s.%N)
sleep 0.5
after=$(state)
printf 'flood: 100,000 datagrams over %.2f s\n' "$(echo "$end - $start" | bc)"
echo "$after" | field '"taken %d, rejected %d, dropped %d" % (d["feeds"][0]["taken"], d["feeds"][0]["rejected"], d["feeds"][0]["dropped"])'
frames_after=$(echo "$after" | field 'd["frame"]')
printf 'frames meanwhile: %d in %.2f s (the frame loop runs 60 a second whatever the datagrams)\n' \
  "$(( frames_after - frames_before ))" "$(echo "$(date +%s.%N) - $start" | bc)"
sort -k2 -g "$work/times" | awk '{ n++; if ($1 != 200) bad++; t[n] = $2 } END {
  printf "API during the flood: %d requests, %d not 200, median %.1f ms, slowest %.1f ms\n",
  n, bad, 1000 * t[int((n + 1) / 2)], 1000 * t[n] }'
printf 'resident memory: %s MB before, %s MB after, peak %s MB\n' "$rss_before" "$(memory VmRSS)" "$(memory VmHWM)"
