#!/usr/bin/env bash
# Runs a command with one Wine server up for the project's prefix, and leaves
# no process of the prefix running when the command ends, whether it passed,
# failed or was interrupted:
#   scripts/wine-session.sh COMMAND [ARGUMENTS...]
# A server already running for the prefix is used as it is; one that does not
# answer is ended first, and one that dies while COMMAND runs is replaced, each
# with a line saying so. Exits with COMMAND's status
# (128 + the signal when interrupted).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "$#" -gt 0 ] || { echo "usage: scripts/wine-session.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d

# shellcheck source=scripts/wine-prefix.sh
source "$root/scripts/wine-prefix.sh"
# Whatever ends the session, even while the prefix is being made: the server's
# keeper first, or it would start another.
keeper_pid=
trap '[ -z "$keeper_pid" ] || { kill "$keeper_pid" 2>/dev/null; wait "$keeper_pid" 2>/dev/null; }; end_prefix' EXIT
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
boot_services() { timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true; }
boot_services

# Under emulation the server now and then dies by itself, and its clients
# with it. Each run after that would start a server and services of its own,
# which write into its output and hold its pipe, so that every retry fails
# too. The keeper starts another server at once, with Wine's services, then
# ends what the dead one left: the prefix's programs started before it died.
# A killed daemon may stay a zombie here (nothing reaps it), which signals
# still reach: so a server counts as running by its state.
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ "${stat:0:1}" != [ZX] ]]
}
# When a process started, in clock ticks since the machine's start.
started() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}
# The server's process, looked for until it shows: a server just started
# takes a moment to settle in its folder.
server_pid() {
  local attempt
  for attempt in $(seq 50); do
    prefix_server && return 0
    sleep 0.2
  done
  return 1
}
keep_server() {
  local server=$1 died uptime pid since ticks
  ticks=$(getconf CLK_TCK)
  while :; do
    while running "$server"; do sleep 0.2; done
    read -r uptime _ </proc/uptime
    died=$(( ${uptime%.*} * ticks + 10#${uptime#*.} * ticks / 100 ))
    # Status 2: a run has started a server meanwhile, which ends with it.
    until wineserver -p 2>/dev/null; do sleep 0.2; done
    boot_services
    # By now the dead server's clients have failed on their own, with Wine's
    # own lines, which the tests take for that; its services hang on.
    for pid in $(prefix_processes); do
      since=$(started "$pid") && [ "$since" -lt "$died" ] && kill -KILL "$pid" 2>/dev/null
    done
    echo "wine-session: the Wine server of $WINEPREFIX died during the command; another runs" >&2
    server=$(server_pid) || return 0
  done
}
# Found before the command starts, which may end it at once.
if server=$(server_pid); then
  keep_server "$server" &
  keeper_pid=$!
fi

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
