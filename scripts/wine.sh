#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, quietly,
# with a time limit, and with the debugger off so that a crash fails fast.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1
  timeout 120 wineserver -w
fi
[ "$#" -eq 0 ] && exit 0
exec timeout "${WINE_TIMEOUT:-300}" wine "$@"
