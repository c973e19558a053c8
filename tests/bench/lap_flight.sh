#!/usr/bin/env bash
# The sample flight flown LAPS times over, each lap 192.5 s after the one
# before (rows, clicks, holds and markers moved with it): a long flight whose
# frames are like the sample's, for timing the export against its length.
#   tests/bench/lap_flight.sh LAPS FILE
set -euo pipefail
sample="$(dirname "$0")/../../docs/flights/sample_circuit.csv"
awk -v laps="$1" '
  /^# (click|hold|marker): / { timed[++n] = $0; next }
  /^#/ || !header { if (!/^#/) header = $0; else head[++h] = $0; next }
  { rows[++r] = $0 }
  END {
    for (i = 1; i <= h; i++) print head[i]
    for (lap = 0; lap < laps; lap++) {
      for (i = 1; i <= n; i++) {
        split(timed[i], word, " ")
        line = timed[i]
        sub(/^# [a-z]+: [^ ]+/, word[1] " " word[2] " " (word[3] + lap * 192.5), line)
        print line
      }
    }
    print header
    for (lap = 0; lap < laps; lap++) {
      for (i = 1; i <= r; i++) {
        line = rows[i]
        comma = index(line, ",")
        print (substr(line, 1, comma - 1) + lap * 192.5) substr(line, comma)
      }
    }
  }' "$sample" >"$2"
