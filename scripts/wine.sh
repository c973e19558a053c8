#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, quietly,
# with a time limit (WINE_TIMEOUT seconds, 300 by default, 0 for none), and
# with the debugger off so that a crash fails fast. The stand-in's workbench
# (`gaugehost.exe ... serve ...`) runs until it is stopped: it has no time
# limit unless WINE_TIMEOUT gives one.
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
limit="${WINE_TIMEOUT:-}"
if [ -z "$limit" ]; then
  limit=300
  # The command word follows the program and its global options.
  words=("${@:2}")
  for ((i = 0; i < ${#words[@]}; i++)); do
    case "${words[i]}" in
      serve) limit=0; break ;;
      --call-timeout) i=$((i + 1)) ;;
      --*) ;;
      *) break ;;
    esac
  done
fi
[ "$limit" = 0 ] && exec wine "$@"
exec timeout "$limit" wine "$@"
