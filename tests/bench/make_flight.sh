#!/usr/bin/env bash
# A benchmark flight of N rows, 0.1 s apart, every variable changing on every
# row, with a marker and a click:
#   tests/bench/make_flight.sh ROWS FILE
set -euo pipefail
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
