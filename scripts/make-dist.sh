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

rm -rf "$dist"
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
# docs/panel.png), all on the panel colour. One batch serves every picture.
panel_colour=3A3A3A
previews=(
  "oilpress|0|--set 562=0"             "oilpress|55|--set 562=11000"       "oilpress|110|--set 562=22000"
  "hydr|0|--set 732=0"                 "hydr|2|--set 732=288000"           "hydr|4|--set 732=576000"
  "fuelpress|0|--set 562=0"            "fuelpress|5|--set 562=10000"       "fuelpress|10|--set 562=20000"
  "fuelqty|0|--set 791=0"              "fuelqty|15|--set 791=1500"         "fuelqty|32|--set 791=3200"
  "accel|-1g|--set 351=-624"           "accel|2g|--set 351=1248"           "accel|7g|--set 351=4368"
  "altimeter|0ft|--set 74=0 --set 76=28.1"  "altimeter|12345ft|--set 74=12345 --set 76=29.92"
  "altimeter|87650ft|--set 74=87650 --set 76=31.5"
  "flaps|up|--set 328=0"               "flaps|mid|--set 328=8191"          "flaps|down|--set 328=16383"
  "radcomp|0|--set 45=1 --set 22=0"    "radcomp|90+45|--set 45=90 --set 22=45"  "radcomp|300+100|--set 45=300 --set 22=100"
  "airspeed|0|--set 61=0 --set 63=0"   "airspeed|250|--set 61=250 --set 63=51200"  "airspeed|600|--set 61=600 --set 63=83200"
)
# The panel's readings leave every legend in view: each needle points
# between legends, and none lies across a gauge's name or unit.
panel_readings="--set 74=12345 --set 76=29.92 --set 328=8191 --set 562=18000 --set 732=324000 --set 791=2500
  --set 351=624 --set 45=90 --set 22=45 --set 61=250 --set 63=70400"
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
