#!/usr/bin/env bash
# Gathers a built pair of trees into a dist folder: installs the native and
# the cross tree, checks every module, draws the previews and the panel
# picture, packs the release archive, whose modules must be the ones just
# built, and the stand-in's Windows zip and Debian package. The main job (build.sh) and private builds (dev-build.sh) both use it.
#   scripts/make-dist.sh NATIVE_TREE CROSS_TREE DIST
# DIST is taken relative to the checkout (build.sh: dist).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$#" -eq 3 ] || { echo "usage: scripts/make-dist.sh NATIVE_TREE CROSS_TREE DIST" >&2; exit 2; }
native="$1" cross="$2" dist="$3"
case "$dist" in
  "" | / | . | .. | *" "*) echo "make-dist.sh: DIST must be a folder below the checkout, without spaces" >&2; exit 2 ;;
esac

# Only a folder this script made is removed and made again: a slip of the
# argument (build, docs) must not delete someone's work.
if [ -e "$dist" ] && [ -n "$(ls -A "$dist" 2>/dev/null)" ] && [ ! -e "$dist/.made-by-make-dist" ] &&
  ! { [ -d "$dist/gauges" ] && [ -d "$dist/release" ]; }; then
  echo "make-dist.sh: $dist is not a folder this script made; give another, or remove it first" >&2
  exit 2
fi
rm -rf "$dist"
mkdir -p "$dist" && touch "$dist/.made-by-make-dist"
cmake --install "$native" --prefix "$dist" >/dev/null
cmake --install "$cross" --prefix "$dist" >/dev/null
echo "built: $(ls "$dist"/gauges/*.gau | xargs -n1 basename | tr '\n' ' ')"

# Every module read back as the host will see it: any finding fails the build.
if ! "$dist"/host/gaugehost check "$dist"/gauges/*.gau; then
  echo "gaugehost check found departures from the host's conventions" >&2
  exit 1
fi

# Previews: each gauge at two or three telling readings, and the whole panel
# as the release's panel snippet lays it out (also the README's picture,
# docs/panel.png), all on the panel colour, at the readings the manifest
# (gauges/CMakeLists.txt) gives. One batch serves every picture.
panel_colour=3A3A3A
manifest="$native/manifest"
[ -f "$manifest/previews.txt" ] && [ -f "$manifest/panel_readings.txt" ] ||
  { echo "make-dist.sh: $manifest holds no previews: configure the native tree first" >&2; exit 1; }
mapfile -t previews <"$manifest/previews.txt"
panel_readings=$(<"$manifest/panel_readings.txt")
mkdir -p "$dist/preview"
batch="$dist/preview/previews.txt"
: >"$batch"
for preview in "${previews[@]}"; do
  IFS='|' read -r word label readings <<<"$preview"
  gau="$dist/gauges/korvan_$word.gau"
  [ -f "$gau" ] && echo "run $gau $readings --png $dist/preview/${word}_${label}.png --background $panel_colour" >>"$batch"
done
snippet=("$dist"/release/korvan-gauges-*/panel_snippet.cfg)
echo "sheet $dist/gauges --layout ${snippet[0]} --background $panel_colour $(echo $panel_readings)" \
  "--png $dist/preview/panel.png" >>"$batch"
if ! answers=$("$dist"/host/gaugehost batch "$batch"); then
  echo "previews failed:" >&2
  grep '"error"' <<<"$answers" >&2 || true
  exit 1
fi
rm "$batch"
echo "previews: $(ls "$dist"/preview | wc -l) pictures in $dist/preview/"

# The release: modules, previews, panel snippet and texts in one archive
# under one folder; unpacked, its modules must be the ones just built.
archive=$(bash scripts/package.sh "$dist")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")
top=("$unpacked"/*)
[ "${#top[@]}" -eq 1 ] && [ "${top[0]}" = "$unpacked/$(basename "$archive" .zip)" ] ||
  { echo "$archive: expected one top-level folder $(basename "$archive" .zip)/" >&2; exit 1; }
for gau in "$dist"/gauges/*.gau; do
  cmp -s "$gau" "${top[0]}/Gauges/$(basename "$gau")" || { echo "$archive: $(basename "$gau") differs" >&2; exit 1; }
done
"$dist"/host/gaugehost check "${top[0]}"/Gauges/*.gau >/dev/null ||
  { echo "$archive: gaugehost check fails on its modules" >&2; exit 1; }
echo "release: $archive ($(stat -c %s "$archive") bytes)"

# ---- The stand-in's packages ---------------------------------------------------
# The Windows zip (gaugehost.exe, serve.cmd, README.txt, Gauges\) and the
# Debian package of the Linux stand-in (scripts/package-stand-in.sh).
packages=$(bash scripts/package-stand-in.sh "$dist")
for package in $packages; do echo "stand-in package: $package ($(stat -c %s "$package") bytes)"; done
