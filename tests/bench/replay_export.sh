#!/usr/bin/env bash
# The export's wall time and peak memory against the flight's length, pinned
# to two cores: the sample flight (3 min) at --jobs 1 and 2, and the sample
# flown ten times over (tests/bench/lap_flight.sh, 32 minutes, ten times the
# frames) at --jobs 2, all at 30 fps on the release's panel. Each case runs
# RUNS times (default 3); min / median / max of the wall seconds and of the
# largest resident size of the export's processes (/usr/bin/time).
#   tests/bench/replay_export.sh [GAUGEHOST] [GAUGES] [PANEL_CFG]
# BEFORE=OTHER_GAUGEHOST times another build too, each run beside its twin,
# so that both see the same load. CPUS=LIST (default 12,13) is the pinning;
# CASES=REGEX keeps only the cases whose name matches.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/bench/bench_paths.sh "$@"
trap 'rm -rf "$work"' EXIT
runs="${RUNS:-3}"
cpus="${CPUS:-12,13}"
builds=("$gaugehost")
[[ -n "${BEFORE:-}" ]] && builds=("$BEFORE" "$gaugehost")

sample=docs/flights/sample_circuit.csv
bash tests/bench/lap_flight.sh 10 "$work/laps.csv"
cases=(
  "sample-jobs1|$sample|1"
  "sample-jobs2|$sample|2"
  "ten-laps-32min-jobs2|$work/laps.csv|2"
)

# min / median / max of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

printf '| case | build | wall s (min / median / max) | max resident MiB (min / median / max) | file MiB |\n|---|---|---|---|---|\n'
for entry in "${cases[@]}"; do
  IFS='|' read -r name flight jobs <<<"$entry"
  [[ "$name" =~ ${CASES:-.} ]] || continue
  for b in "${!builds[@]}"; do : >"$work/times.$b"; done
  for ((r = 0; r < runs; ++r)); do
    for b in "${!builds[@]}"; do
      /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cpus" "${builds[$b]}" replay "$flight" --gauges "$gauges" \
        --layout "$layout" --out "$work/a.webp" --fps 30 --jobs "$jobs" >/dev/null
      read -r seconds kb <"$work/time"
      echo "$seconds $kb $(stat -c %s "$work/a.webp")" >>"$work/times.$b"
    done
  done
  for b in "${!builds[@]}"; do
    label=$([[ ${#builds[@]} -eq 2 && $b -eq 0 ]] && echo before || echo this)
    printf '| %s | %s | %s | %s | %s |\n' "$name" "$label" \
      "$(awk '{ print $1 }' "$work/times.$b" | spread)" \
      "$(awk '{ printf "%.1f\n", $2 / 1024 }' "$work/times.$b" | spread)" \
      "$(awk 'END { printf "%.1f", $3 / 1048576 }' "$work/times.$b")"
  done
done
