#!/usr/bin/env bash
# Installs what is asked for, from Debian's packages:
#   scripts/setup.sh build   what the main job needs to build the product
#   scripts/setup.sh test    that, and what the tests need: the test libraries,
#                            clang, chromium and node with playwright-core
#                            (from the npm registry), Wine and its 32-bit side
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  build | test) what="$1" ;;
  *) echo "usage: scripts/setup.sh build|test" >&2; exit 2 ;;
esac

build_packages=(
  cmake make g++ pkg-config
  libstb-dev nlohmann-json3-dev libcli11-dev
  libwebp-dev libunicorn-dev
  fonts-dejavu-core
  g++-mingw-w64-i686-posix libz-mingw-w64-dev zlib1g-dev
  zip
  libboost1.81-dev
  help2man dpkg-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium nodejs
)
i386_packages=(wine wine32:i386 wine32-preloader:i386)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

apt_updated=0
apt_install() {
  if [ "$apt_updated" = 0 ]; then
    apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

install_missing() {
  local todo
  mapfile -t todo < <(missing "$@")
  if [ "${#todo[@]}" -gt 0 ]; then
    echo "setup: installing ${todo[*]}"
    apt_install "${todo[@]}"
  fi
}

if [ "$what" = build ]; then
  install_missing "${build_packages[@]}"
  exit 0
fi
install_missing "${build_packages[@]}" "${test_packages[@]}"

# Wine's 32-bit side needs 32-bit programs to run. Where the kernel refuses
# them (some virtual machines and containers), they run through qemu
# user-mode emulation; a kernel that runs them natively is left alone.
if ! bash "$(dirname "$0")/i386-emulation.sh" --check; then
  install_missing qemu-user-static
  bash "$(dirname "$0")/i386-emulation.sh"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_updated=0
fi
install_missing "${i386_packages[@]}"

# The browser tests drive Debian's chromium through playwright-core from the
# npm registry (its lockfile is committed; no browser is ever downloaded).
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  apt_install npm
fi
if [ ! -f tests/browser/node_modules/playwright-core/package.json ]; then
  echo "setup: installing playwright-core"
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
