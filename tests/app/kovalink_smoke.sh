#!/usr/bin/env bash
# The program as an operator starts it, with a fresh home folder each run:
#  1. without a settings file and without a sound card: banner, log file with
#     the start-up lines and "Cannot retrieve default soundcard", SIGTERM ends
#     it with status 0 within 5 s (longer under a sanitizer or on a busy
#     machine), the log ends with "Kovalink stopping." and no settings file
#     is written;
#  2. with a settings file: its values are imported and applied (web port 0,
#     a destination on the loopback address), SIGINT ends it the same way and
#     the file is left as it was.
# Sanitizer reports on standard error fail the test.
set -u
build="${1:?usage: kovalink_smoke.sh <build dir>}"
exe="$(cd "$build" && pwd)/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/sanitizer_slowdown.bash"
start_limit_s=$((30 * slowdown))

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$run_home"/out.txt "$run_home"/err.txt "$run_home"/Kovalink_Encoder.log/kovalink_*.log; do
    [ -f "$f" ] && { echo "--- $f:"; grep -v '^ALSA lib' "$f" | tail -n 40; }
  done
  exit 1
}

# No sound card, whatever runs on this machine: no JACK server of ours to
# find, and none started on demand.
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-process-test-$$"

# Starts the program in a fresh home folder (optionally with a settings file)
# and waits until start-up is complete (the tray icon runs).
start_program() {
  run_home="$work/$1"
  mkdir -p "$run_home"
  if [ -n "${2:-}" ]; then printf '%b' "$2" > "$run_home/Kovalink_Encoder.ini"; fi
  ( cd "$run_home" && HOME="$run_home" exec "$exe" > "$run_home/out.txt" 2> "$run_home/err.txt" ) &
  pid=$!
  local i
  local deadline=$((SECONDS + start_limit_s))
  while [ "$SECONDS" -le "$deadline" ]; do
    if cat "$run_home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null | grep -q 'Tray icon "KVLK 4.1.2" running'; then
      return
    fi
    kill -0 "$pid" 2>/dev/null || fail "exited during start-up"
    sleep 0.05
  done
  fail "start-up not complete after ${start_limit_s} s"
}

# Waits for a line the program's own threads write (the web server's may come
# after start-up is complete); false when it has not come within the start-up
# limit.
wait_for_log() {
  local deadline=$((SECONDS + start_limit_s))
  while [ "$SECONDS" -le "$deadline" ]; do
    grep -q "$1" "$run_home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The stop is judged against the bound an unattended stop keeps (5 s), widened
# by how slow the machine was when this began or is now, whichever is more.
# Its steps run on a thread of low priority: on a machine whose cores other
# work takes, the stop may reach the program's own bound (4 s) in its last
# step, when the log is already being taken apart. The program then reports
# on standard error instead, and the log lacks its stop line; that is judged
# only on a busy machine. With cores to spare the stop line must end the log.
stop_program() {
  local signal="$1" start end rc ms factor stop_limit_ms guard_report
  start=$(date +%s%N)
  kill "-$signal" "$pid"
  wait "$pid"
  rc=$?
  end=$(date +%s%N)
  pid=""
  ms=$(( (end - start) / 1000000 ))
  factor=$((sanitizer_factor * $(current_load_factor)))
  [ "$factor" -ge "$slowdown" ] || factor=$slowdown
  stop_limit_ms=$((5000 * factor))
  [ "$rc" -eq 0 ] || fail "exit status $rc after SIG$signal"
  [ "$ms" -le "$stop_limit_ms" ] || fail "took ${ms} ms to stop after SIG$signal"
  echo "stopped ${ms} ms after SIG$signal"
  if grep -Eq 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:' "$run_home/err.txt"; then
    fail "sanitizer report"
  fi
  logs=( "$run_home"/Kovalink_Encoder.log/kovalink_*.log )
  [ "${#logs[@]}" -eq 1 ] && [ -f "${logs[0]}" ] || fail "expected one kovalink_*.log file"
  log="${logs[0]}"
  guard_report=$(grep -m 1 '^The stop did not finish within' "$run_home/err.txt")
  if [ -n "$guard_report" ]; then
    [ "$factor" -gt 1 ] || fail "the stop reached its bound on a machine with cores to spare"
    echo "on a busy machine (factor $factor): $guard_report"
  else
    tail -n 1 "$log" | grep -q 'info: Kovalink stopping\.$' || fail "log does not end with the stop line"
  fi
  grep -q 'info: Received interrupt signal, shutting down' "$log" || fail "signal line missing"
}

# --- 1: defaults, no sound card -------------------------------------------
start_program defaults
[ "$(head -c 29 "$run_home/out.txt")" = "This is Kovalink 4.1.2/build " ] || fail "first 29 bytes are not the banner"
grep -Eq '^This is Kovalink 4\.1\.2/build [0-9a-f]{8}\.$' "$run_home/out.txt" || fail "banner line"
sed -n 2p "$run_home/out.txt" | grep -q '^PortAudio V19' || fail "PortAudio version text"
sleep 1.5  # the sound-card stream retries meanwhile: the stop line must still end the log
stop_program TERM
[[ "$(basename "$log")" =~ ^kovalink_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$ ]] || fail "log file name $log"
grep -Eq 'info: Starting Kovalink 4\.1\.2 / build [0-9a-f]{8}$' "$log" || fail "start line"
grep -q 'error: Cannot retrieve default soundcard' "$log" || fail "no-sound-card line"
grep -q 'Cannot retrieve default soundcard' "$run_home/out.txt" || fail "no-sound-card line on the console"
ls "$run_home" | grep -q '^Kovalink_Encoder\.ini' && fail "a settings file was written"

# --- 2: a settings file given at start ---------------------------------------
settings='[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Enabled 0=1\r\nOrbeck Kovalink IP 0=127.0.0.1\r\nOrbeck Kovalink Port 0=39871\r\nOrbeck Kovalink Redundancy packet delay=20\r\n[Web interface]\r\nPort=0\r\n'
start_program with-settings "$settings"
cp "$run_home/Kovalink_Encoder.ini" "$work/given.ini"
wait_for_log 'info: Web interface is off (port 0)' || fail "web port from the file not applied"
wait_for_log 'info: Adding 127.0.0.1:39871 to destinations list' || fail "destination from the file not applied"
stop_program INT
cmp -s "$run_home/Kovalink_Encoder.ini" "$work/given.ini" || fail "the settings file was rewritten"
echo "PASS"
