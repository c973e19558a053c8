#!/usr/bin/env bash
# Zips the release: the modules of dist/gauges, the previews of dist/preview
# and the texts of dist/release/korvan-gauges-<version>/ into
# dist/korvan-gauges-<version>.zip (or into the folder given). The same inputs
# give the same bytes: fixed times, modes and order, no extra attributes.
#   scripts/package.sh [DIST] [OUTPUT_FOLDER]
set -euo pipefail
dist="$(cd "${1:-$(dirname "$0")/../dist}" && pwd)"
output="${2:-$dist}"
mkdir -p "$output"
output="$(cd "$output" && pwd)"

texts=("$dist"/release/korvan-gauges-*)
[ "${#texts[@]}" -eq 1 ] && [ -d "${texts[0]}" ] || { echo "package.sh: expected one release folder in $dist/release" >&2; exit 1; }
name="$(basename "${texts[0]}")"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Gauges" "$stage/Preview"
cp "$dist"/gauges/*.gau "$stage/Gauges/"
cp "$dist"/preview/*.png "$stage/Preview/"
cp "${texts[0]}"/* "$stage/"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d '2026-01-01 00:00:00 UTC' {} +

archive="$output/$name.zip"
rm -f "$archive"
# -X: no owner or extended time fields; -D: no folder entries; names sorted
# bytewise; times written in UTC.
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$archive" -@)
echo "$archive"
