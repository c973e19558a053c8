#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, quietly,
# with a time limit, and with the debugger off so that a crash fails fast.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
# A new prefix is made once. Wine's helper processes run under emulation here
# and may crash on their own; the prefix is good once its registry is written.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  for attempt in 1 2 3; do
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 120 wineserver -w || true
    [ -f "$WINEPREFIX/system.reg" ] && break
    echo "wine.sh: making the Wine prefix failed (attempt $attempt)" >&2
  done
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine.sh: no Wine prefix at $WINEPREFIX" >&2; exit 1; }
fi
[ "$#" -eq 0 ] && exit 0
exec timeout "${WINE_TIMEOUT:-300}" wine "$@"
