#!/usr/bin/env bash
# The workbench's layout editor on a panel file of 50,000 lines, under the
# 1 MB a panel file may take: the server's start (read, parse, load), one
# edit through POST /api/layout, and its undo. For each: the answer's status,
# the wall time, and the serving process's peak resident memory (VmHWM).
#   tests/bench/layout_large.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

make() {  # make SHAPE: a 50,000-line layout on standard output
  cat "$layout"
  case "$1" in
    # Another window's gauge lines, which the served window's reader must pass by.
    another_window) echo "[Window01]"; awk 'BEGIN { for (i = 1; i < 50000; i++) printf "gauge%d=m!g,1,2\n", i }' ;;
    # Gauge lines of the served window past what a window holds: refused at once.
    gauges_in_window) awk 'BEGIN { for (i = 9; i < 50008; i++) printf "gauge%d=m!g,1,2\n", i }' ;;
    # Comments and unknown keys among the served window's own lines.
    notes_in_window) awk 'BEGIN { for (i = 0; i < 50000; i++) printf "; note %d ..\n", i }' ;;
  esac
}

peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server/status"; }
request() {  # request PATH [BODY]: "STATUS SECONDS"
  curl -sS -o "$work/answer" -w '%{http_code} %{time_total}' -X POST -H 'Content-Type: application/json' \
    --data-binary "${2:-{\}}" "http://127.0.0.1:$port$1"
}
report() { printf '%-40s %s  %6.2f s   peak %6.1f MB\n' "$1" "${2% *}" "${2#* }" "$(peak_mb)"; }

for shape in ${SHAPES:-another_window notes_in_window gauges_in_window}; do
  make "$shape" >"$work/$shape.cfg"
  start=$(date +%s.%N)
  "$gaugehost" serve "$gauges" --layout "$work/$shape.cfg" --port 0 >"$work/out" 2>"$work/err" &
  server=$!
  for _ in $(seq 1200); do
    grep -q serving "$work/out" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
  if [ -z "$port" ]; then  # refused at the start: the time to the refusal, and its line
    status=0; wait "$server" || status=$?; server=
    printf '%-40s exit %s  %6.2f s   %s\n' "$shape, start" "$status" "$(echo "$(date +%s.%N) - $start" | bc)" \
      "$(head -c 120 "$work/err")"
    continue
  fi
  elapsed=$(echo "$(date +%s.%N) - $start" | bc)
  report "$shape ($(wc -l <"$work/$shape.cfg") lines, $(stat -c %s "$work/$shape.cfg") B), start" "200 $elapsed"
  layout_json=$(curl -sS "http://127.0.0.1:$port/api/layout")
  revision=$(jq .revision <<<"$layout_json")
  id=$(jq '.gauges[0].id' <<<"$layout_json")
  report "$shape, move a gauge" "$(request /api/layout "{\"revision\": $revision, \"gauges\": [{\"id\": $id, \"x\": 33}]}")"
  report "$shape, undo" "$(request /api/layout/undo "{\"revision\": $((revision + 1))}")"
  kill "$server"; wait "$server" 2>/dev/null || true; server=
done
