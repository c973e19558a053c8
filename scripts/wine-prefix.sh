# The project's Wine prefix, for scripts/wine.sh and scripts/wine-session.sh
# to source (not to run): which processes are the prefix's, how to end them
# all, and how a new prefix is made (its first boot watched and interruptible).
# Needs WINEPREFIX set.

# The processes of the prefix: Wine's programs started for it (their
# environment names it, or they work inside it), and its server (which works
# in a folder named after the prefix's device and inode).
prefix_server_folder() {
  [ -d "$WINEPREFIX" ] || return 0
  local device inode
  read -r device inode < <(stat -c '%D %i' "$WINEPREFIX")
  printf 'server-%s-%x\n' "$device" "$inode"
}
# Wine's and the emulator's processes on the machine, from one look at /proc
# (where forks are slow, a program run per process took most of a second for
# each look): wine_folder[PID] is the folder each works in. The links are read
# NUL-separated, as a folder's name may hold any other character.
wine_processes() {
  local entry pid name link
  local -A program=() folder=()
  declare -gA wine_folder=()
  wine_folder=()
  while IFS= read -r -d '' entry; do
    pid=${entry%% *} entry=${entry#* }
    name=${entry%% *} link=${entry#* }
    pid=${pid#/proc/}
    if [ "$name" = exe ]; then program[$pid]=$link; else folder[$pid]=$link; fi
  done < <(find /proc/[0-9]* -maxdepth 1 \( -name exe -o -name cwd \) -printf '%h %f %l\0' 2>/dev/null)
  for pid in "${!program[@]}"; do
    # Wine's programs and the emulator, by name: where the machine runs
    # 32-bit programs itself, every Windows program runs as Wine's preloader
    # (wine-preloader.static) and the server as wineserver32; under emulation
    # all of them run as qemu-i386-static. Not the project's own programs
    # whose names begin with "wine_" (a test program run in a session holds
    # the prefix in its environment).
    [[ "${program[$pid]##*/}" =~ ^(wine[0-9a-z.-]*|qemu-i386[a-z.-]*)( \(deleted\))?$ ]] || continue
    wine_folder[$pid]=${folder[$pid]-}
  done
}
prefix_processes() {
  local pid cwd folder
  [ -d "$WINEPREFIX" ] || return 0
  folder=$(prefix_server_folder)
  wine_processes
  for pid in "${!wine_folder[@]}"; do
    cwd=${wine_folder[$pid]}
    if [[ "${cwd##*/}" == "$folder" || "$cwd/" == "$WINEPREFIX/"* ]] ||
      grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null; then
      echo "$pid"
    fi
  done
}

# The server's process, if one runs for the prefix: a wineserver in the
# server's folder, not a client that waits for it or asks it to end
# (`wineserver -w`, `wineserver -k`), nor one passing through to connect.
prefix_server() {
  local pid folder arguments
  [ -d "$WINEPREFIX" ] || return 1
  folder=$(prefix_server_folder)
  wine_processes
  for pid in "${!wine_folder[@]}"; do
    [[ "${wine_folder[$pid]##*/}" == "$folder" ]] || continue
    { mapfile -d '' arguments <"/proc/$pid/cmdline"; } 2>/dev/null || continue
    # The program, run directly or by the emulator.
    [[ "${arguments[0]-}" == *wineserver* || "${arguments[1]-}" == *wineserver* ]] || continue
    [[ " ${arguments[*]} " == *" -w "* || " ${arguments[*]} " == *" -k"* ]] && continue
    echo "$pid"
    return 0
  done
  return 1
}
# The fields of /proc/PID/stat after the command's name (which may hold
# spaces), into the caller's `fields`: [0] the state, [11] and [12] the user
# and system CPU time in clock ticks.
stat_fields() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -ra fields <<<"${stat##*) }"
}
# Whether a process is stopped (a stopped server answers nobody).
stopped() {
  local fields
  stat_fields "$1" && [[ "${fields[0]}" == [Tt] ]]
}
# Whether a process runs: a killed daemon may stay a zombie here (nothing
# reaps it), which signals still reach, so its state tells.
running() {
  local fields
  stat_fields "$1" && [[ "${fields[0]}" != [ZX] ]]
}

# The CPU time the prefix's programs have used so far, in clock ticks: its
# clients, not its server, whose own timers keep it ticking over (a tick every
# few seconds under emulation) while every client waits for good.
prefix_client_cpu_ticks() {
  local pid sum=0 fields server
  server=$(prefix_server) || true
  for pid in $(prefix_processes); do
    [ "$pid" = "$server" ] && continue
    stat_fields "$pid" || continue
    sum=$((sum + fields[11] + fields[12]))
  done
  echo "$sum"
}

# Asks the server to end its programs and itself, and gives it the time to
# (it writes the registry out as it ends); then whatever of the prefix is left
# (a server that does not answer, programs that lost theirs, or that a boot
# being given up started meanwhile) is killed, and looked for again until
# none is left, for at most 10 s. A stopped server or none at all is not
# asked: `wineserver -k` would wait for its time limit.
end_prefix() {
  local pids attempt server
  server=$(prefix_server) || true
  if [ -n "$server" ] && ! stopped "$server"; then
    timeout 20 wineserver -k >/dev/null 2>&1 || true
    for attempt in $(seq 50); do
      running "$server" || break
      sleep 0.2
    done
  fi
  for attempt in $(seq 50); do
    pids=$(prefix_processes)
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
  echo "wine: processes of $WINEPREFIX survive: $(prefix_processes | tr '\n' ' ')" >&2
  return 1
}

# One step of a first boot (`wineboot -i`, then the wait for its server to
# end and write the registry out), watched: it fails when it takes longer than
# WINE_BOOT_SECONDS, when none of the prefix's clients has used any CPU for
# WINE_BOOT_IDLE_SECONDS (under emulation a boot now and then hangs that way,
# its clients asleep, and a new attempt then boots in seconds), and, while
# wineboot runs, when its server has been gone for 5 s.
watch_boot_step() {
  local limit="${WINE_BOOT_SECONDS:-900}" idle_limit="${WINE_BOOT_IDLE_SECONDS:-60}" needs_server=$1
  shift
  local step elapsed=0 idle=0 ticks last=-1 server_seen=0 server_gone=0 why=""
  "$@" </dev/null >/dev/null 2>&1 &
  step=$!
  while kill -0 "$step" 2>/dev/null; do
    sleep 1 &
    boot_tick=$!     # (ended with the boot when interrupted: it holds the prefix in its environment)
    wait "$boot_tick" || true  # a trapped signal ends the wait at once
    elapsed=$((elapsed + 1))
    if prefix_server >/dev/null; then
      server_seen=1 server_gone=0
    elif [ "$server_seen" = 1 ]; then
      server_gone=$((server_gone + 1))
    fi
    ticks=$(prefix_client_cpu_ticks)
    if [ "$ticks" = "$last" ]; then idle=$((idle + 1)); else idle=0 last=$ticks; fi
    [ "$elapsed" -ge "$limit" ] && why="took over $limit s"
    [ "$needs_server" = 1 ] && [ "$server_gone" -ge 5 ] && why="lost its server"
    [ "$idle" -ge "$idle_limit" ] && why="stalled (no CPU used for $idle_limit s)"
    if [ -n "$why" ]; then
      echo "wine: the first boot of $WINEPREFIX $why" >&2
      kill -KILL "$step" 2>/dev/null
      wait "$step" 2>/dev/null
      return 1
    fi
  done
  wait "$step"
}

boot_prefix_once() {
  watch_boot_step 1 wineboot -i || return 1
  watch_boot_step 0 wineserver -w || return 1
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]
}

end_boot_tick() {
  if [ -n "${boot_tick:-}" ]; then kill "$boot_tick" 2>/dev/null || true; fi
}

# Makes the prefix once, in at most WINE_BOOT_ATTEMPTS boots; a half-made one
# (an attempt that failed or was interrupted) is booted again. An interruption
# (INT or TERM) ends every process of the prefix before the script exits.
make_prefix() {
  local mark="$WINEPREFIX/.korvan-prefix-made" attempt
  [ -f "$mark" ] && return 0
  mkdir -p "$WINEPREFIX"
  trap 'echo "wine: interrupted while making $WINEPREFIX" >&2; end_boot_tick; end_prefix; exit 130' INT
  trap 'echo "wine: interrupted while making $WINEPREFIX" >&2; end_boot_tick; end_prefix; exit 143' TERM
  for attempt in $(seq "${WINE_BOOT_ATTEMPTS:-3}"); do
    # Wine takes a prefix whose stamp is current for an installed one and
    # would not install a half-made one again (left by a failed attempt, or
    # by an earlier run interrupted while it made the prefix).
    rm -f "$WINEPREFIX/.update-timestamp"
    if boot_prefix_once; then
      touch "$mark"
      break
    fi
    echo "wine: making the Wine prefix failed (attempt $attempt)" >&2
    end_prefix || true
  done
  trap - INT TERM
  [ -f "$mark" ] || { echo "wine: no Wine prefix at $WINEPREFIX" >&2; return 1; }
}
