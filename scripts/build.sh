#!/usr/bin/env bash
# The main job: installs what is missing, builds the native and the 32-bit
# Windows trees, and gathers the modules and the stand-in into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset cross >/dev/null
cmake --build --preset cross -j "$jobs"

rm -rf dist
cmake --install build/native --prefix dist >/dev/null
cmake --install build/cross --prefix dist >/dev/null
echo "built: $(ls dist/gauges/*.gau | xargs -n1 basename | tr '\n' ' ')"
