#!/usr/bin/env bash
# Runs a command with one Wine server up for the project's prefix, and leaves
# no process of the prefix running when the command ends, whether it passed,
# failed or was interrupted:
#   scripts/wine-session.sh COMMAND [ARGUMENTS...]
# A server already running for the prefix is used as it is; one that does not
# answer is ended first, with a line saying so. A server that dies while
# COMMAND runs is not replaced: each Wine run after it starts a server of its
# own, and whatever those and the dead server leave (Wine's services) is ended
# with the rest. Exits with COMMAND's status (128 + the signal when
# interrupted).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "$#" -gt 0 ] || { echo "usage: scripts/wine-session.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d

# shellcheck source=scripts/wine-prefix.sh
source "$root/scripts/wine-prefix.sh"
# Whatever ends the session, even while the prefix is being made.
trap 'end_prefix' EXIT
make_prefix || exit 1  # makes the prefix once

# Whether the running server answers: none of the prefix's processes is
# stopped, and a Wine program starts and ends in time (slowly, under emulation).
answers() {
  local pid
  for pid in $(prefix_processes); do
    stopped "$pid" && return 1
  done
  timeout "${WINE_ANSWER_SECONDS:-120}" wine cmd /c exit </dev/null >/dev/null 2>&1
}

# One persistent server for the whole command: a Wine run then takes a
# fraction of a second instead of seconds. Status 2: one is running already.
wineserver -p 2>/dev/null
case $? in
  0) ;;
  2)
    if ! answers; then
      echo "wine-session: the Wine server of $WINEPREFIX does not answer; ending it" >&2
      end_prefix
      wineserver -p || { echo "wine-session: cannot start a Wine server for $WINEPREFIX" >&2; exit 1; }
    fi
    ;;
  *) echo "wine-session: cannot start a Wine server for $WINEPREFIX" >&2; exit 1 ;;
esac
# Wine's own services start with the first program; started here, detached,
# none of them inherits a command's pipe and keeps its reader waiting.
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The command runs in a process group of its own, so that an interruption
# ends all of it (a test program and whatever it started) before the prefix.
setsid -w "$@" &
command_pid=$!
signal=0
trap 'signal=2' INT
trap 'signal=15' TERM
while :; do
  wait "$command_pid"
  status=$?
  if [ "$signal" != 0 ]; then
    kill -TERM -- -"$command_pid" 2>/dev/null
    sleep 1
    kill -KILL -- -"$command_pid" 2>/dev/null
    wait "$command_pid" 2>/dev/null
    echo "wine-session: interrupted; ending the command and every process of $WINEPREFIX" >&2
    exit $((128 + signal))
  fi
  kill -0 "$command_pid" 2>/dev/null || break
done
exit "$status"
