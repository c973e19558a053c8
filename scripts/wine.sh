#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, quietly,
# with a time limit, and with the debugger off so that a crash fails fast.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
# A new prefix is made once. Wine's helper processes run under emulation here
# and may crash or be cut off on their own (on a busy machine the first boot
# takes minutes): the prefix counts as made only once a boot has ended well
# and left its registry and the system's libraries, and a half-made one is
# booted again.
mark="$WINEPREFIX/.korvan-prefix-made"
if [ ! -f "$mark" ]; then
  mkdir -p "$WINEPREFIX"
  for attempt in 1 2 3; do
    if timeout 900 wineboot -i >/dev/null 2>&1 && timeout 300 wineserver -w &&
       [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
      touch "$mark"
      break
    fi
    echo "wine.sh: making the Wine prefix failed (attempt $attempt)" >&2
    timeout 20 wineserver -k >/dev/null 2>&1 || true
  done
  [ -f "$mark" ] || { echo "wine.sh: no Wine prefix at $WINEPREFIX" >&2; exit 1; }
fi
[ "$#" -eq 0 ] && exit 0
exec timeout "${WINE_TIMEOUT:-300}" wine "$@"
