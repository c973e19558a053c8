#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, quietly,
# with a time limit, and with the debugger off so that a crash fails fast.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
# A new prefix is made once, its first boot watched (scripts/wine-prefix.sh).
# shellcheck source=scripts/wine-prefix.sh
source "$root/scripts/wine-prefix.sh"
make_prefix || exit 1
[ "$#" -eq 0 ] && exit 0
exec timeout "${WINE_TIMEOUT:-300}" wine "$@"
