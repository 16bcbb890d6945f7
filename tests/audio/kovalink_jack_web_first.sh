#!/usr/bin/env bash
# The web interface does not wait for the sound system. On a machine this
# script loads with busy processes of its own (four for each core, at nice 19,
# ended by their PIDs), build/kovalink starts for the JACK device of a dummy
# server of the script's own:
#   frozen:  the server is frozen (SIGSTOP, by its PID) before each of five
#            starts. The script waits for the log's "Web interface listening"
#            line and for an HTTP answer on loopback and prints, for each
#            start, how long after it each came (the line by its own time
#            stamp and when the script saw it) and the load factor; each
#            comes within 1 s (widened by the sanitizer and by the load of
#            the machine's other work, the script's own left out). The
#            encoder then gets SIGTERM at once, with the sound cards'
#            listing still out: status 0 within 5 s, the stop line last.
#   thawed:  one more frozen start; once the log says the sound system does
#            not answer the server gets SIGCONT, and the input-device choice
#            of "/objects.js" then offers the JACK card, chosen, not marked
#            "not detected", and the card opens.
#   running: a server that runs: the web interface answers within 1 s too,
#            the card opens at its first attempt and the choice offers it.
#   no JACK: no server at all: the web interface answers within 1 s and the
#            stop ends with status 0.
set -u
build="${1:?usage: kovalink_jack_web_first.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/jack_server.bash" web_first later

busy_pids=()
stop_busy() {
  local p
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${busy_pids[@]}"; do wait "$p" 2>/dev/null; done
  busy_pids=()
}
finish() {
  stop_busy
  # A frozen server takes its SIGTERM only once it runs again.
  [ -n "$jackd_pid" ] && kill -CONT "$jackd_pid" 2>/dev/null
  stop_jack
  cleanup
}
trap finish EXIT

device_id=$(element_id NOSAVEPARAM_INPUT1_Device)
[ -n "$device_id" ] || fail "element ID of the input device not found"
card="system (JACK Audio Connection Kit)"
no_answer="the sound system does not answer: "

# The bounds' factor: the sanitizer's and the load of the machine's other
# work (current_load_factor leaves out this script's own tree: its busy
# processes, which run at nice 19 and take little from the encoder, and the
# encoder itself), as the script's start saw it, or as a start's beginning
# or its end saw it, whichever is most (a start is slowed by the load during
# it, not after it).
busy=$((4 * $(nproc)))
base_load_factor=$(current_load_factor)
start_load_factor=1
sample_load() {
  local f
  f=$(current_load_factor)
  [ "$f" -le "$start_load_factor" ] || start_load_factor=$f
}
bound_factor() { echo $((base_load_factor > start_load_factor ? base_load_factor : start_load_factor)); }
bound_ms() { echo $(($1 * sanitizer_factor * $(bound_factor))); }

for _ in $(seq 1 "$busy"); do
  nice -n 19 bash -c 'while :; do :; done' &
  busy_pids+=($!)
done

now_ns() { date +%s%N; }
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# launch <case> <settings text>: starts the encoder in a home of its own,
# sets $pid and $started.
launch() {
  home="$work/$1"
  mkdir -p "$home"
  fail_files=("$jackd_log" "$home/err.txt" "$home/out.txt")
  printf '%s' "$2" > "$home/Kovalink_Encoder.ini"
  start_load_factor=1
  sample_load
  started=$(now_ns)
  ( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
}

# await_web <case>: waits for the listening line and an HTTP answer; sets
# $line_ms (the line's own time stamp), $seen_ms (when this script saw it)
# and $answer_ms, all from $started; fails past the bound.
await_web() {
  local name="$1" i stamp
  line_ms="" seen_ms="" answer_ms=""
  for i in $(seq 1 $((3000 * slowdown))); do
    if [ -z "$seen_ms" ]; then
      stamp=$(log | sed -n "s/^\([0-9-]* [0-9:.]*\) *info: Web interface listening on port $port\$/\1/p" | head -n 1)
      if [ -n "$stamp" ]; then
        seen_ms=$(( ($(now_ns) - started) / 1000000 ))
        line_ms=$(( ($(date -d "$stamp" +%s%N) - started) / 1000000 ))
      fi
    fi
    if [ -z "$answer_ms" ] && curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$port/"; then
      answer_ms=$(( ($(now_ns) - started) / 1000000 ))
    fi
    [ -n "$seen_ms" ] && [ -n "$answer_ms" ] && break
    kill -0 "$pid" 2>/dev/null || fail "$name: exited during start-up"
    sleep 0.01
  done
  [ -n "$seen_ms" ] || fail "$name: no \"Web interface listening on port $port\" line"
  [ -n "$answer_ms" ] || fail "$name: the web interface does not answer"
  local bound
  sample_load
  bound=$(bound_ms 1000)
  echo "$name: listening line at ${line_ms} ms (seen at ${seen_ms} ms), first answer at ${answer_ms} ms after the start;" \
    "load factor $(bound_factor) of the machine's other work on the $(nproc) cores of the affinity (the" \
    "${#busy_pids[@]} busy processes of this script at nice 19 and the encoder left out); bound $bound ms"
  [ "$line_ms" -le "$bound" ] || fail "$name: the web interface listened ${line_ms} ms after the start (bound $bound ms)"
  [ "$answer_ms" -le "$bound" ] || fail "$name: the web interface answered ${answer_ms} ms after the start (bound $bound ms)"
}

# stop_now <case>: SIGTERM; status 0 within the bound, the stop line last.
stop_now() {
  local name="$1" t rc ms stop_bound_ms
  stop_bound_ms=$(bound_ms 5000)
  t=$(now_ns)
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  ms=$(( ($(now_ns) - t) / 1000000 ))
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  [ "$ms" -le "$stop_bound_ms" ] || fail "$name: took ${ms} ms to stop"
  [ "$(log | tail -n 1 | sed 's/.*info: //')" = "Kovalink stopping." ] || fail "$name: the stop line is not the last"
  echo "$name: stopped ${ms} ms after SIGTERM"
}

# choice_line: the input-device choice as "/objects.js" declares it.
choice_line() { curl -s --max-time 20 "http://127.0.0.1:$port/objects.js?-1" | grep "^AddEnum($device_id,"; }

settings=$(printf '[Input sound card]\r\nDevice ID=%s\r\n[Web interface]\r\nPort=%s\r\n' "$card" "$port")

# --- frozen ---------------------------------------------------------------------
for run in 1 2 3 4 5; do
  server="kovalink_web_first_${run}_$$"
  start_jack_server
  export JACK_DEFAULT_SERVER="$server"
  kill -STOP "$jackd_pid"
  launch "frozen_$run" "$settings"
  await_web "frozen start $run"
  stop_now "frozen start $run"
  log | grep -E "Web interface listening|$no_answer|Left behind|Kovalink stopping" | sed 's/^/  /'
  kill -CONT "$jackd_pid"
  stop_jack_server
done

# --- thawed ---------------------------------------------------------------------
server="kovalink_web_first_thawed_$$"
start_jack_server
export JACK_DEFAULT_SERVER="$server"
kill -STOP "$jackd_pid"
launch thawed "$settings"
await_web "thawed"
for i in $(seq 1 $((1200 * slowdown))); do
  log | grep -qF "$no_answer" && break
  sleep 0.05
done
log | grep -qF "$no_answer" || fail "thawed: the log does not say the sound system does not answer"
choice_line | grep -qF "$card (not detected)" || fail "thawed: the choice before the thaw: $(choice_line)"
kill -CONT "$jackd_pid"
thawed_at=$(now_ns)
offered=""
for i in $(seq 1 $((1200 * slowdown))); do
  offered=$(choice_line)
  if echo "$offered" | grep -qF "t:\"$card\"" && ! echo "$offered" | grep -qF "not detected"; then break; fi
  offered=""
  kill -0 "$pid" 2>/dev/null || fail "thawed: the encoder ended"
  sleep 0.05
done
[ -n "$offered" ] || fail "thawed: the choice does not offer the card: $(choice_line)"
chosen=$(echo "$offered" | sed -n "s/.*\],\(-\?[0-9]*\),\[.*{v:\1,l:[0-9]*,t:\"$card\"}.*/\1/p")
[ -n "$chosen" ] || fail "thawed: the card is offered but not chosen: $offered"
echo "thawed: the choice offers and holds device $chosen, \"$card\", $(( ($(now_ns) - thawed_at) / 1000000 )) ms after SIGCONT"
for i in $(seq 1 $((1200 * slowdown))); do
  log | grep -q "Successfully opened sound card" && break
  kill -0 "$pid" 2>/dev/null || fail "thawed: the encoder ended"
  sleep 0.05
done
log | grep -q "Successfully opened sound card" || fail "thawed: the card did not open"
[ "$(log | grep -c 'Starting Kovalink')" -eq 1 ] || fail "thawed: the encoder started again"
log | grep -E "returned from|Successfully opened|is now device|Opening input device" | sed 's/^/  /'
stop_now thawed
stop_jack_server

# --- running --------------------------------------------------------------------
server="kovalink_web_first_running_$$"
start_jack_server
export JACK_DEFAULT_SERVER="$server"
launch running "$settings"
await_web "running server"
for i in $(seq 1 $((1200 * slowdown))); do
  log | grep -q "Successfully opened sound card" && break
  kill -0 "$pid" 2>/dev/null || fail "running: the encoder ended"
  sleep 0.05
done
log | grep -q "Successfully opened sound card" || fail "running: the card did not open"
log | grep -q "Failed to open soundcard" && fail "running: an open failed first"
choice_line | grep -qF "t:\"$card\"" || fail "running: the choice does not offer the card: $(choice_line)"
choice_line | grep -qF "not detected" && fail "running: the choice marks the card not detected: $(choice_line)"
echo "running: the card opened at its first attempt and the choice offers it"
stop_now running
stop_jack_server

# --- no JACK --------------------------------------------------------------------
export JACK_DEFAULT_SERVER="kovalink_web_first_none_$$"
launch no_jack "$settings"
await_web "no JACK server"
stop_now "no JACK server"

stop_busy
echo "PASS"
