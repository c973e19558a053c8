#!/usr/bin/env bash
# Zips the release: the modules of dist/gauges, the previews of dist/preview
# and the texts of dist/release/korvan-gauges-<version>/ into
# dist/korvan-gauges-<version>.zip (or into the folder given), everything
# under one top-level folder korvan-gauges-<version>/.
#   scripts/package.sh [DIST] [OUTPUT_FOLDER]
# The same inputs give the same bytes: fixed modes and order, no extra
# attributes, and every file time taken from SOURCE_DATE_EPOCH (seconds since
# 1970): from the environment when set, else the time of the last commit of
# the checkout this script lies in, else (no git, or not a checkout)
# 2026-01-01 00:00:00 UTC.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fail() {
  echo "package.sh: $1" >&2
  exit 2
}
[ "$#" -le 2 ] || fail "usage: scripts/package.sh [DIST] [OUTPUT_FOLDER]"
dist_arg="${1:-$root/dist}"
[ -d "$dist_arg" ] || fail "no folder $dist_arg"
dist="$(cd "$dist_arg" && pwd)"
output="${2:-$dist}"
mkdir -p "$output" 2>/dev/null || fail "cannot make the folder $output"
output="$(cd "$output" && pwd)"

texts=("$dist"/release/korvan-gauges-*)
[ "${#texts[@]}" -eq 1 ] && [ -d "${texts[0]}" ] || fail "expected one release folder in $dist/release"
name="$(basename "${texts[0]}")"
for part in "$dist"/gauges/*.gau "$dist"/preview/*.png; do
  [ -f "$part" ] || fail "no modules in $dist/gauges or no previews in $dist/preview"
done

# shellcheck source=scripts/source-date-epoch.sh
source "$root/scripts/source-date-epoch.sh"
source_date_epoch "$root"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
top="$stage/$name"
mkdir -p "$top/Gauges" "$top/Preview"
cp "$dist"/gauges/*.gau "$top/Gauges/"
cp "$dist"/preview/*.png "$top/Preview/"
cp "${texts[0]}"/* "$top/"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

archive="$output/$name.zip"
rm -f "$archive"
# -X: no owner or extended time fields; -D: no folder entries; names sorted
# bytewise; times written in UTC.
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$archive" -@)
echo "$archive"
