#!/usr/bin/env bash
# The main job: installs what the build needs (scripts/setup.sh build), builds
# the product in the native and the 32-bit Windows trees (no tests: see
# test.sh), and gathers the modules, the stand-in, the previews and the
# release into dist/ (scripts/make-dist.sh); the panel picture also becomes
# the README's, docs/panel.png, beside its animation, docs/flight.webp.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset cross >/dev/null
cmake --build --preset cross -j "$jobs"

bash scripts/make-dist.sh build/native build/cross dist
mkdir -p docs
cp dist/preview/panel.png docs/panel.png

# The README's animation: the sample flight on the release's panel at six
# times real speed, on the panel colour of the previews (lossless WebP, under
# 3 MB). One segment: the same bytes on every machine, whatever its cores.
snippet=(dist/release/korvan-gauges-*/panel_snippet.cfg)
dist/host/gaugehost replay docs/flights/sample_circuit.csv --gauges dist/gauges --layout "${snippet[0]}" \
  --background 3A3A3A --out docs/flight.webp --fps 12 --speed 6 --jobs 1 >/dev/null
echo "animation: docs/flight.webp ($(stat -c %s docs/flight.webp) bytes)"
