#!/usr/bin/env bash
# Start-up does not wait on the sound system: build/kovalink starts for the
# JACK device of a dummy server of this script's own that is frozen (SIGSTOP,
# by its PID) before the encoder starts. The web interface answers within 3 s
# of the start, and the log and the message board say "the sound system does
# not answer" within 5 s, and nothing else about the card: the card is there,
# the library has not answered yet, so no missing or invalid device is
# claimed, neither then nor later. Then either
#   thawed:  the server gets SIGCONT; the card opens and the input level moves
#            (the test composite fed to the encoder's input port) in the same
#            process, with no restart, and the log and the board still claim
#            no missing device;
#   frozen:  a setting is changed through "/json-1/" and the encoder gets
#            SIGTERM while the server is still frozen; it ends with status 0
#            within 5 s and the settings file holds the change.
# Every bound is widened by the sanitizer and the machine's load, as in the
# other script tests. A frozen server is thawed and stopped afterwards.
set -u
build="${1:?usage: kovalink_jack_frozen_start.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
feeder_exe="$(cd "$build" && pwd)/tools/jack_composite_feed"
[ -x "$feeder_exe" ] || { echo "FAIL: $feeder_exe not built"; exit 1; }
source "$(dirname "$0")/jack_server.bash" frozen_start later
feeder_pid=""
finish() {
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null && wait "$feeder_pid" 2>/dev/null
  # A frozen server takes its SIGTERM only once it runs again.
  [ -n "$jackd_pid" ] && kill -CONT "$jackd_pid" 2>/dev/null
  stop_jack
  cleanup
}
trap finish EXIT

port_id=$(element_id PARAM_KVLK_Port_0)
[ -n "$port_id" ] || fail "element ID of the destination port not found"
no_answer="the sound system does not answer: "

# The factor of a bound: the sanitizer's and the machine's load when this
# began or now, whichever is more (a loaded machine makes a test slower, never red).
factor() {
  local f=$((sanitizer_factor * $(current_load_factor)))
  [ "$f" -ge "$slowdown" ] || f=$slowdown
  echo "$f"
}
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
# What a start that waits for the library must not say: a missing default
# card, an invalid device (the index of a card not listed), and the summaries
# of those repeated.
missing_device='Cannot retrieve default soundcard|Invalid sound device requested|Invalid device index'
# claims_no_missing_device <case> <when>: neither the log nor the board says so.
claims_no_missing_device() {
  local said
  said=$( { log; board_entries; } | grep -E "$missing_device" | head -n 3)
  [ -z "$said" ] || fail "$1: $2 the log or the board claims a missing device: $said"
}

# start_frozen <case>: a new server frozen by its PID, then the encoder; checks
# the web interface (3 s) and the report on the log and the board (5 s).
start_frozen() {
  local name="$1" started i web_ms said_ms
  server="kovalink_frozen_start_${name}_$$"
  start_jack_server
  export JACK_DEFAULT_SERVER="$server"
  kill -STOP "$jackd_pid"
  home="$work/$name"
  mkdir -p "$home"
  fail_files=("$jackd_log" "$home/err.txt" "$home/out.txt" "$work/board.json")
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' \
    "$port" > "$home/Kovalink_Encoder.ini"
  started=$(date +%s%N)
  ( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
  web_ms=""
  for i in $(seq 1 $((1200 * slowdown))); do
    if curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$port/"; then web_ms=$(ms_since "$started"); break; fi
    kill -0 "$pid" 2>/dev/null || fail "$name: exited during start-up"
    sleep 0.05
  done
  [ -n "$web_ms" ] || fail "$name: the web interface does not answer"
  [ "$web_ms" -le $((3000 * $(factor))) ] || fail "$name: the web interface answered ${web_ms} ms after the start"
  said_ms=""
  for i in $(seq 1 $((1200 * slowdown))); do
    if log | grep -qF "$no_answer" && board_entries | grep -qF "$no_answer"; then said_ms=$(ms_since "$started"); break; fi
    sleep 0.05
  done
  [ -n "$said_ms" ] || fail "$name: the log and the board do not say the sound system does not answer"
  [ "$said_ms" -le $((5000 * $(factor))) ] || fail "$name: the log and the board said it ${said_ms} ms after the start"
  echo "$name: web interface answered ${web_ms} ms after the start, log and board said so by ${said_ms} ms:"
  log | grep -F "$no_answer"
  board_entries | grep -F "$no_answer"
  [ "$(log | grep -c 'Starting Kovalink')" -eq 1 ] || fail "$name: not one start line"
  # A card the start would have chosen (and failed to open) is tried at once:
  # a second more gives its open attempts time to say so.
  sleep 1
  claims_no_missing_device "$name" "while the server is frozen,"
}

# --- thawed: the card opens in the same process ----------------------------------
start_frozen thawed
thawed_at=$(date +%s%N)
kill -CONT "$jackd_pid"
"$feeder_exe" 600 > "$work/feeder.txt" 2>&1 &
feeder_pid=$!
# The feeder replaces the silent system capture at the encoder's input port
# once the card has opened it.
joined=""
for i in $(seq 1 $((1200 * slowdown))); do
  target=$(jack_lsp 2>/dev/null | grep -m1 '^PortAudio:.*in')
  if [ -n "$target" ] && jack_lsp 2>/dev/null | grep -q '^kovalink_feeder:out'; then
    jack_disconnect system:capture_1 "$target" 2>/dev/null
    jack_connect kovalink_feeder:out "$target" 2>/dev/null
    if jack_lsp -c 2>/dev/null | grep -A3 '^kovalink_feeder:out' | grep -qF "$target"; then joined=1; break; fi
  fi
  kill -0 "$pid" 2>/dev/null || fail "thawed: the encoder ended"
  sleep 0.05
done
[ -n "$joined" ] || fail "thawed: no PortAudio input port to feed ($(jack_lsp 2>&1 | tr '\n' ' '))"
log | grep -q "Successfully opened sound card" || sleep 1
# The input level: the board's measurement of the fed composite (the card
# delivered silence before, or nothing at all).
level=""
for i in $(seq 1 $((1200 * slowdown))); do
  level=$(board_entries | sed -n 's/^[0-9]* x .*Input level \(is now OK\|too high!\|too low!\) Measured \([0-9.]*\)%.*/\2/p' | head -n 1)
  [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l > 0) }' && break
  level=""
  kill -0 "$pid" 2>/dev/null || fail "thawed: the encoder ended"
  sleep 0.1
done
[ -n "$level" ] || fail "thawed: the input level does not move"
log | grep -q "Successfully opened sound card" || fail "thawed: the card did not open"
[ "$(log | grep -c 'Starting Kovalink')" -eq 1 ] || fail "thawed: the encoder started again"
echo "thawed: card open and input level ${level} % $(ms_since "$thawed_at") ms after SIGCONT, in the same process:"
log | grep -E 'returned from|Successfully opened sound card|is now device'
board_entries | grep -E 'returned from|Input level'
claims_no_missing_device thawed "once the card opened,"
kill "$feeder_pid" 2>/dev/null
wait "$feeder_pid" 2>/dev/null
feeder_pid=""
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "thawed: exit status $rc"
stop_jack_server

# --- frozen: the stop while the server stays frozen -------------------------------
start_frozen frozen
value=$((40000 + RANDOM % 20000))
path="/json-1/%7B%22${port_id}%22%3A%7B%22new_value%22%3A%22${value}%22%7D%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "frozen: the JSON request"
grep -qF "\"value\": \"$value\"" "$work/reply.txt" || fail "frozen: the answer does not show the new port"
stop_start=$(date +%s%N)
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
stop_ms=$(ms_since "$stop_start")
[ "$rc" -eq 0 ] || fail "frozen: exit status $rc"
said=$(log | grep -E "$missing_device" | head -n 3)
[ -z "$said" ] || fail "frozen: the log claims a missing device: $said"
[ "$stop_ms" -le $((5000 * $(factor))) ] || fail "frozen: took ${stop_ms} ms to stop after SIGTERM"
grep -qF "Orbeck Kovalink Port 0=$value"$'\r' "$home/Kovalink_Encoder.ini" \
  || fail "frozen: the settings file lacks the changed port $value"
echo "frozen: stopped ${stop_ms} ms after SIGTERM with the server still frozen; the settings file holds port $value"
log | grep -E 'Left behind|did not finish|Kovalink stopping'
echo "PASS"
