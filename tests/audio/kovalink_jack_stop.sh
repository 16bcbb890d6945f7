#!/usr/bin/env bash
# The stop is bounded whatever the sound server does: build/kovalink reads the
# JACK device of a dummy server of this script's own; a setting is changed
# through "/json-1/" (the automatic save is still 30 s away), then the server
# is killed (SIGKILL) or frozen (SIGSTOP) by its PID and the encoder gets
# SIGTERM. It exits with status 0 within 5 s of the signal (scaled under a
# sanitizer), its log names what it left behind and ends with the stop line,
# and the settings file holds the changed setting; without a change the file
# stays as it was, byte for byte. A killed server may also let the stop end
# cleanly at once (the JACK library already knew its server was gone): then
# nothing may be left, and the log shows it (the sound card's loop ended, no
# library call was given up). The same for a server frozen before the
# encoder starts (its library initialisation never returns).
# A frozen server is thawed and stopped afterwards, so nothing is left running.
set -u
build="${1:?usage: kovalink_jack_stop.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/jack_server.bash" stop later
stop_limit_ms=$((5000 * slowdown))
# A killed server keeps its slot in JACK's table of servers (eight for the
# whole machine) and leaves its files behind: a server started again under
# the same name takes the slot back and gives it up when stopped in order.
# The names are fixed (not per run), so whatever a run still leaves is taken
# back by the next one and never piles up.
killed_server=""
forget_killed_server() {
  [ -n "$killed_server" ] || return 0
  server="$killed_server"
  killed_server=""
  start_jack_server
  stop_jack
  jackd_pid=""
  rm -f /dev/shm/jack_sem.*_"${server}"_*  # the encoder's client's, left by the killed server
}
finish() {
  # A frozen server takes its SIGTERM only once it runs again.
  [ -n "$jackd_pid" ] && kill -CONT "$jackd_pid" 2>/dev/null
  stop_jack
  forget_killed_server
  cleanup
}
trap finish EXIT
fail_files=("$jackd_log")

ids="$(dirname "$0")/../../params/param_ids.h"
port_id=$(sed -n 's/^ *PARAM_KVLK_Port_0 = \([0-9]*\),.*/\1/p' "$ids")
[ -n "$port_id" ] || fail "element ID of the destination port not found in $ids"

# stop_and_check <case> <pattern of what was left> <failure text> [clean]:
# SIGTERM to the encoder; it exits with 0 in time, its log names what it left
# behind and ends with the stop line. With "clean", a stop that left nothing
# passes too: after the signal its log says the sound card's loop stopped
# (no thread of it is inside the library) and tells no library call given up
# ("did not return from"); a stop that left something without a word fails.
stop_and_check() {
  local name="$1" left="$2" missing="$3" clean="${4:-}" start end ms rc stop_part outcome
  start=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  end=$(date +%s%N)
  pid=""
  ms=$(( (end - start) / 1000000 ))
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  [ "$ms" -le "$stop_limit_ms" ] || fail "$name: took ${ms} ms to stop after SIGTERM"
  stop_part=$(log | sed -n '/Received interrupt signal/,$p')
  if log | grep -qE "$left"; then
    outcome="what was left is told"
  elif [ -n "$clean" ] && grep -q "Soundcard callback loop stopped" <<< "$stop_part" &&
    ! grep -q "did not return from" <<< "$stop_part"; then
    outcome="nothing left behind (the sound card's loop ended, no library call given up)"
  else
    fail "$name: $missing"
  fi
  echo "$name: stopped ${ms} ms after SIGTERM; $outcome"
  grep -v 'trace:' <<< "$stop_part"
  log | tail -n 1 | grep -q 'info: Kovalink stopping\.$' || fail "$name: the log does not end with the stop line"
}

# run_case <name> <signal to the server> [unchanged]
run_case() {
  local name="$1" server_signal="$2" unchanged="${3:-}" i
  server="kovalink_stop_${name}"
  start_jack_server
  export JACK_DEFAULT_SERVER="$server"
  home="$work/$name"
  mkdir -p "$home"
  fail_files=("$jackd_log" "$home/err.txt" "$home/out.txt")  # a failure shows this case's program output
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' \
    "$port" > "$home/Kovalink_Encoder.ini"
  start_program
  log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
  for i in $(seq 1 $((600 * slowdown))); do
    log | grep -q "Successfully opened sound card" && break
    sleep 0.05
  done
  log | grep -q "Successfully opened sound card" || fail "$name: the JACK device did not open"

  # A setting the automatic save has not written yet: row 0's port.
  local value=$((40000 + RANDOM % 20000))
  local path="/json-1/%7B%22${port_id}%22%3A%7B%22new_value%22%3A%22${value}%22%7D%7D"
  cp "$home/Kovalink_Encoder.ini" "$work/before.ini"
  if [ -z "$unchanged" ]; then
    curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "$name: the JSON request"
    grep -qF "\"value\": \"$value\"" "$work/reply.txt" || fail "$name: the answer does not show the new port"
  fi

  kill "-$server_signal" "$jackd_pid"
  if [ "$server_signal" = KILL ]; then killed_server="$server"; fi
  # A killed server may have ended the stream already: the stop can then be clean.
  local clean=""
  [ "$server_signal" = KILL ] && clean=clean
  stop_and_check "$name" "Left behind at the stop: .*inside Pa_|The stop did not finish within" \
    "the log does not say what was left" $clean
  if [ -n "$unchanged" ]; then
    cmp -s "$work/before.ini" "$home/Kovalink_Encoder.ini" || fail "$name: nothing changed, yet the settings file did"
  else
    grep -qF "Orbeck Kovalink Port 0=$value"$'\r' "$home/Kovalink_Encoder.ini" \
      || fail "$name: the settings file lacks the changed port $value"
  fi

  if [ "$server_signal" = STOP ]; then kill -CONT "$jackd_pid"; fi
  stop_jack
  jackd_pid=""
  forget_killed_server
}


run_case killed KILL
run_case frozen STOP
run_case frozen_unchanged STOP unchanged

# A server frozen before the encoder starts: the library's initialisation
# never returns. The stop still ends the process in time and the log names
# the call left running.
server="kovalink_stop_early"
start_jack_server
export JACK_DEFAULT_SERVER="$server"
kill -STOP "$jackd_pid"
home="$work/early"
mkdir -p "$home"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' "$port" \
  > "$home/Kovalink_Encoder.ini"
( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
pid=$!
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
for i in $(seq 1 $((600 * slowdown))); do
  log | grep -q "Starting Kovalink" && break
  kill -0 "$pid" 2>/dev/null || fail "early: exited during start-up"
  sleep 0.05
done
log | grep -q "Starting Kovalink" || fail "early: no start line"
stop_and_check early "(Left behind at the stop|The stop did not finish within).*inside Pa_Initialize" \
  "the log does not name the call left running"
kill -CONT "$jackd_pid"
echo "PASS"
