#!/usr/bin/env bash
# The main job: installs what the build needs (scripts/setup.sh build), builds
# the product in the native and the 32-bit Windows trees (no tests: see
# test.sh), and gathers the modules, the stand-in and its packages, the
# previews, the release and the sample flight's animation into dist/
# (scripts/make-dist.sh). It
# changes nothing tracked: scripts/docs-pictures.sh copies the panel picture
# and the animation into docs/ when they are to change there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/beside.sh

bash scripts/setup.sh build
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --preset cross >/dev/null
# The cross tree's modules embed the bitmaps the native tree draws; its
# stand-in needs nothing of the native tree, so it builds beside it, filling
# the time a single long unit or link leaves a core idle.
beside_start cmake --build --preset cross -j "$jobs" --target gaugehost gaugesound gaugesound_play_only
cmake --build --preset native -j "$jobs"
beside_wait "build.sh: the cross tree's stand-in did not build (its errors are above)"
cmake --build --preset cross -j "$jobs"

bash scripts/make-dist.sh build/native build/cross dist

# The README's animation: the sample flight on the release's panel at six
# times real speed, on the panel colour of the previews (lossless WebP, under
# 3 MB); the same bytes on every machine, whatever its cores.
snippet=(dist/release/korvan-gauges-*/panel_snippet.cfg)
dist/host/gaugehost replay docs/flights/sample_circuit.csv --gauges dist/gauges --layout "${snippet[0]}" \
  --background 3A3A3A --out dist/flight.webp --fps 12 --speed 6 >/dev/null
echo "animation: dist/flight.webp ($(stat -c %s dist/flight.webp) bytes)"
