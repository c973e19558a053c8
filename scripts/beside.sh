# Sourced by the main job and the test command: one build beside the one in
# the foreground, in a session of its own, so that one signal ends it and its
# compilers. It is ended when the script exits before waiting for it, and
# within a second of the script's end by a signal no trap sees (SIGKILL).
#   beside_start COMMAND...   starts it
#   beside_wait MESSAGE       waits for it; when it failed, says MESSAGE and exits 1
beside_start() {
  setsid bash -c 'script=$1; shift
    # Whether the script runs: a killed one its parent has not reaped yet is a zombie.
    running() {
      local stat
      { read -r stat <"/proc/$script/stat"; } 2>/dev/null || return 1
      stat=${stat##*) }
      [[ $stat != Z* ]]
    }
    # (Holding none of the output open, for a reader waiting on it.)
    ( exec </dev/null >/dev/null 2>&1; while running; do sleep 1; done; kill -TERM -- "-$$" ) &
    watch=$!
    status=0
    "$@" || status=$?
    kill "$watch" 2>/dev/null
    exit "$status"' beside "$$" "$@" &
  beside_pid=$!
  trap 'kill -TERM -- "-$beside_pid" 2>/dev/null' EXIT
}

beside_wait() {
  wait "$beside_pid" || { echo "$1" >&2; exit 1; }
  trap - EXIT
}
