#!/usr/bin/env bash
# The workbench with five slow gauges (the test module "slowframes", each
# frame about SLOW_SECONDS, 1.9 by default, under the calls' 2-s deadline)
# beside the oil pressure gauge, pinned to two cores: while the oil pressure
# slider moves, how long GET /api/state takes and how many pictures of each
# gauge a page gets, and what the state says of the slow ones.
#   tests/bench/workbench_slow.sh [GAUGEHOST] [GAUGES]
# FIXTURES (build/cross/fixtures), SERVER_CPUS (12,13), CLIENT_CPUS (0-11),
# SECONDS_PER_RUN (12); CALL_TIMEOUT gives the server --call-timeout (the
# deadline is the call's wall time, which slow gauges sharing the cores
# stretch). The client is build/native/tests/workbench_bench --slow.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
bench="${BENCH:-build/native/tests/workbench_bench}"
fixtures="${FIXTURES:-build/cross/fixtures}"
server_cpus="${SERVER_CPUS:-12,13}"
client_cpus="${CLIENT_CPUS:-0-11}"
seconds="${SECONDS_PER_RUN:-12}"
slow_seconds="${SLOW_SECONDS:-1.9}"
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/gauges"
cp "$gauges/korvan_oilpress.gau" "$work/gauges/"
for i in 1 2 3 4 5; do cp "$fixtures/korvan_slowframes.gau" "$work/gauges/korvan_slow$i.gau"; done

# The spin (host variable 900) for a frame of $slow_seconds: a run's time at two spins, pinned alike.
run_seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  taskset -c "$server_cpus" "$gaugehost" run "$fixtures/korvan_slowframes.gau" --set "900=$1" >/dev/null
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{ print $2 - $1 }'
}
base=$(run_seconds 0)
probe=$(run_seconds 10000)
spin=$(awk -v b="$base" -v p="$probe" -v s="$slow_seconds" 'BEGIN { printf "%d", s * 10000 / (p - b) }')
measured=$(run_seconds "$spin")
echo "$gaugehost: spin $spin, one slow frame $(awk -v m="$measured" -v b="$base" 'BEGIN { printf "%.2f", m - b }') s"

timeout=()
[ -n "${CALL_TIMEOUT:-}" ] && timeout=(--call-timeout "$CALL_TIMEOUT")
taskset -c "$server_cpus" "$gaugehost" "${timeout[@]}" serve "$work/gauges" --port 0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 100); do grep -q serving "$work/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
[ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
curl -sS -f -o /dev/null -X POST -H 'Content-Type: application/json' \
  --data "{\"variables\": {\"900\": $spin}}" "http://127.0.0.1:$port/api/set"
taskset -c "$client_cpus" "$bench" --slow "$port" "$seconds"
