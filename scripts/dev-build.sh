#!/usr/bin/env bash
# A private pair of trees for one developer's work in progress, so that
# several people can build and test at once without touching build/native,
# build/cross, dist/ or docs/:
#   scripts/dev-build.sh NAME [ctest arguments...]
# builds build/NAME/native and build/NAME/cross, gathers build/NAME/dist as
# the main job gathers dist/ (previews and release archive included, by
# scripts/make-dist.sh), and runs the native tree's tests against it (with
# its own Wine prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:?usage: scripts/dev-build.sh NAME [ctest arguments...]}"
shift
case "$name" in
  *[!A-Za-z0-9._-]* | . | ..) echo "dev-build.sh: NAME '$name' must be letters, digits, '.', '_' or '-'" >&2; exit 2 ;;
esac
root="$PWD/build/$name"
jobs=$(nproc)

cmake -S . -B "$root/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_TESTS=ON \
  -DKORVAN_CROSS_TREE="$root/cross" -DKORVAN_DIST_ROOT="$root" >/dev/null
cmake --build "$root/native" -j "$jobs"
cmake -S . -B "$root/cross" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKORVAN_TESTS=ON -DKORVAN_ART_DIR="$root/native/art" >/dev/null
cmake --build "$root/cross" -j "$jobs"
bash scripts/make-dist.sh "$root/native" "$root/cross" "build/$name/dist"

# One Wine server for the tests, as scripts/test.sh keeps one, and no process
# of the prefix left however they end.
WINEPREFIX="$root/wineprefix" exec bash scripts/wine-session.sh \
  ctest --test-dir "$root/native" --output-on-failure -j "$jobs" "$@"
