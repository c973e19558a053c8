#!/usr/bin/env bash
# Runs a command with one Wine server up for the project's prefix, and leaves
# no process of the prefix running when the command ends, whether it passed,
# failed or was interrupted:
#   scripts/wine-session.sh COMMAND [ARGUMENTS...]
# A server already running for the prefix is used as it is; one that does not
# answer is ended first, with a line saying so. Exits with COMMAND's status
# (128 + the signal when interrupted).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "$#" -gt 0 ] || { echo "usage: scripts/wine-session.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d

bash "$root/scripts/wine.sh" || exit 1  # makes the prefix once

# The processes of the prefix: Wine's programs started for it (their
# environment names it, or they work inside it), and its server (which works
# in a folder named after the prefix's device and inode).
server_folder="server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
prefix_processes() {
  local process pid exe cwd
  for process in /proc/[0-9]*; do
    pid="${process#/proc/}"
    exe=$(readlink "$process/exe" 2>/dev/null) || continue
    [[ "$exe" == *wine* || "$exe" == *qemu-i386* ]] || continue
    cwd=$(readlink "$process/cwd" 2>/dev/null)
    if [[ "$(basename "$cwd")" == "$server_folder" || "$cwd/" == "$WINEPREFIX/"* ]] ||
      tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}

# Asks the server to end its programs and itself; whatever is left (a server
# that does not answer, programs that lost theirs) is killed.
end_prefix() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  local pids attempt
  for attempt in $(seq 50); do
    pids=$(prefix_processes)
    [ -z "$pids" ] && return 0
    sleep 0.2
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  for attempt in $(seq 50); do
    [ -z "$(prefix_processes)" ] && return 0
    sleep 0.2
  done
  echo "wine-session: processes of $WINEPREFIX survive: $(prefix_processes | tr '\n' ' ')" >&2
  return 1
}

# Whether the running server answers: none of the prefix's processes is
# stopped, and a Wine program starts and ends in time (slowly, under emulation).
answers() {
  local pid
  for pid in $(prefix_processes); do
    [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == [Tt]* ]] && return 1
  done
  timeout "${WINE_ANSWER_SECONDS:-120}" wine cmd /c exit </dev/null >/dev/null 2>&1
}

trap 'end_prefix' EXIT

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
