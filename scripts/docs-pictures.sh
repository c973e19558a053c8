#!/usr/bin/env bash
# Refreshes the README's pictures from what the main job made: the panel
# picture (dist/preview/panel.png) becomes docs/panel.png and the sample
# flight's animation (dist/flight.webp) docs/flight.webp. A step of
# its own, so that a build leaves the tracked files as they are; run it after
# scripts/build.sh when the gauges' drawing changed, and commit the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
made=(dist/preview/panel.png dist/flight.webp)
for file in "${made[@]}"; do
  if [ ! -f "$file" ]; then
    echo "docs-pictures.sh: $file is missing: run scripts/build.sh first" >&2
    exit 2
  fi
done
mkdir -p docs
for file in "${made[@]}"; do
  picture="docs/$(basename "$file")"
  if cmp -s "$file" "$picture"; then
    echo "$picture: unchanged"
  else
    cp "$file" "$picture.new"
    mv "$picture.new" "$picture"
    echo "$picture: refreshed"
  fi
done
