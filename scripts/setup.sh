#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, and
# playwright-core for the browser tests from the npm registry.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

native_packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libstb-dev nlohmann-json3-dev libcli11-dev
  libwebp-dev
  fonts-dejavu-core
  g++-mingw-w64-i686 libz-mingw-w64-dev zlib1g-dev
  zip
  clang libclang-rt-14-dev
  libboost1.81-dev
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

mapfile -t todo < <(missing "${native_packages[@]}")
if [ "${#todo[@]}" -gt 0 ]; then
  echo "setup: installing ${todo[*]}"
  apt_install "${todo[@]}"
fi

# Wine's 32-bit side needs 32-bit programs to run. Where the kernel refuses
# them (some virtual machines and containers), they run through qemu
# user-mode emulation; a kernel that runs them natively is left alone.
if ! bash "$(dirname "$0")/i386-emulation.sh" --check; then
  mapfile -t todo < <(missing qemu-user-static)
  if [ "${#todo[@]}" -gt 0 ]; then
    echo "setup: installing ${todo[*]}"
    apt_install "${todo[@]}"
  fi
  bash "$(dirname "$0")/i386-emulation.sh"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_updated=0
fi
mapfile -t todo < <(missing "${i386_packages[@]}")
if [ "${#todo[@]}" -gt 0 ]; then
  echo "setup: installing ${todo[*]}"
  apt_install "${todo[@]}"
fi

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
