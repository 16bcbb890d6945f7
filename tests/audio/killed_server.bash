# Sourced by the scripts that kill their JACK server under build/kovalink,
# after program_script.bash and jack_server.bash: the server's name, the
# files a killed server leaves, the shell's own clock and waits, the factor of
# a time bound, the log, a poll that tells a held condition from an ended
# program, and the folders kept for a program that a signal ended.
#
# KOVALINK_JACK_KILL_SERVER names the server (the script adds its own kind,
# "_$1"; by default one name per build folder), so that runs at once on one
# machine each have their own. One name for every run: a killed server keeps
# its slot in JACK's table of servers (eight for the machine) until a server
# of the same name is started and stopped in order, which the next run (or
# the next script) does.
server="${KOVALINK_JACK_KILL_SERVER:-kovalink_killed_$(cd "$build" && pwd | cksum | cut -d' ' -f1)}_$1"
export JACK_DEFAULT_SERVER="$server"
# forget_killed_clients: the semaphores of the program's client, which a
# killed server leaves behind.
forget_killed_clients() { rm -f /dev/shm/jack_sem.*_"${server}"_*; }
finish() {
  stop_jack
  forget_killed_clients
  cleanup
}
trap finish EXIT

# KOVALINK_JACK_KILL_CORES names a folder: the program may then leave core
# files, and the folder of a run whose program a signal ended (its logs, its
# core) is kept there.
cores="${KOVALINK_JACK_KILL_CORES:-}"
if [ -n "$cores" ]; then
  mkdir -p "$cores" || fail "cannot make $cores"
  ulimit -c unlimited
fi
# keep_run <run> <status>: a run whose program a signal ended is kept in the
# cores folder when one was named.
keep_run() {
  [ -n "$cores" ] && [ "$2" -gt 128 ] || return 0
  local kept="$cores/${server}_run$1_$(date +%Y%m%d-%H%M%S)_status$2"
  cp -a "$home" "$kept" && echo "run $1: status $2; its folder is kept in $kept"
}

opened_text="Successfully opened sound card"
# Times in microseconds from the shell itself ($EPOCHREALTIME), and a wait
# that is a built-in read on a pipe nobody writes to: on a loaded machine a
# forked sleep or date would put a kill well past its instant.
now_us() { echo "${EPOCHREALTIME/./}"; }
ms_since() { echo $(( ($(now_us) - $1) / 1000 )); }
exec {never_fd}<> <(:)
pause() { read -r -t "$1" -u "$never_fd" _; }
# pause_until <instant in µs, as now_us gives it>: at once when it has passed.
pause_until() {
  pause "$(awk -v us="$(( $1 - $(now_us) ))" 'BEGIN { s = us / 1000000; printf "%.3f", (s > 0 ? s : 0) }')"
}
# The factor of a bound: the sanitizer's and the machine's load when the
# script began or now, whichever is more (a loaded machine makes a test
# slower, never red).
factor() {
  local f=$((sanitizer_factor * $(current_load_factor)))
  [ "$f" -ge "$slowdown" ] || f=$slowdown
  echo "$f"
}
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# program_ended <run>: true when the program has ended; its status in $rc,
# its folder kept when a signal ended it.
program_ended() {
  kill -0 "$pid" 2>/dev/null && return 1
  wait "$pid"
  rc=$?
  pid=""
  keep_run "$1" "$rc"
  return 0
}
# What poll_run asks; a script that counts the ends replaces it.
ended_by_itself() { program_ended "$1"; }

# poll_run <run> <seconds> <check>: asks check every 0.1 s until it holds
# (0), the program ended by itself (2), or the seconds (times the slowdown)
# have passed (1): a hang guard, not a judgement.
poll_run() {
  local deadline=$(( $(now_us) + $2 * 1000000 * slowdown ))
  while [ "$(now_us)" -lt "$deadline" ]; do
    "$3" && return 0
    ended_by_itself "$1" && return 2
    sleep 0.1
  done
  return 1
}
