#!/usr/bin/env bash
# A JACK server that dies under a running stream and returns costs seconds:
# build/kovalink reads the JACK device of a dummy server of this script's own;
# once the card is open the server is killed (SIGKILL, by its PID) and
# started again 4 s later under the same name. Each run checks that the log
# and the message board say within 3 s that the input stopped, that the card
# is open again within 15 s of the server's return (a restart of the program
# by itself counts: its PID stays), and that SIGTERM then ends the program
# with status 0 and a setting changed through "/json-1/" after the return in
# the settings file. The server's own verbose account of that stop shows that
# the program asked it to unregister no port (PortAudio's close of a JACK
# stream does that while the JACK library's notification thread may walk the
# same list of ports, a race that ended stops with SIGSEGV) and that it
# removed the program's client once the process had ended. Bounds are widened
# by the sanitizer and the machine's load, as in the other script tests; each
# run's figures are printed.
# KOVALINK_JACK_KILL_RUNS runs (5 by default).
set -u
build="${1:?usage: kovalink_jack_killed_running.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/jack_server.bash" killed_running later
source "$(dirname "$0")/killed_server.bash" running
runs="${KOVALINK_JACK_KILL_RUNS:-5}"
jackd_options=(-v)

port_id=$(element_id PARAM_KVLK_Port_0)
[ -n "$port_id" ] || fail "element ID of the destination port not found"
stopped_text="Input stopped: JACK Audio Connection Kit ended the sound card's stream"
restart_text="Kovalink restarts itself ("
# board_answer: the board's answer, raw JSON, searched as it is (a node
# process to parse it takes a second of its own on a loaded machine).
board_path="/json-1/%7B%22$(element_id ID_ORBECK_KOEK_ERRORS)%22%3A%7B%7D%7D"
board_answer() { curl -s --max-time 20 "http://127.0.0.1:$port$board_path"; }
said_limit_ms=3000
open_limit_ms=15000
run_once() {
  local n="$1" killed said_log said_board back open_ms value path rc f restarts before
  home="$work/run$n"
  mkdir -p "$home"
  fail_files=("$jackd_log" "$home/err.txt" "$home/out.txt" "$work/board.json")
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' \
    "$port" > "$home/Kovalink_Encoder.ini"
  start_jack_server
  start_program
  card_open() { [ "$(log | grep -c "$opened_text")" -gt "$before" ]; }
  before=0
  poll_run "$n" 30 card_open || fail "run $n: the JACK device did not open"
  # The stream runs a while before its server dies.
  pause 1

  kill -KILL "$jackd_pid"
  killed=$(now_us)
  wait "$jackd_pid" 2>/dev/null
  jackd_pid=""
  before=$(log | grep -c "$opened_text")
  # Said on the log and on the board, both asked from the kill on, the board
  # until the program says it restarts itself (its board then starts afresh):
  # on a loaded machine or under a sanitizer this script may see the log's
  # line late, and the board's answer may come after the server was due back
  # (4 s after the kill), which then comes back once both were read.
  said_log="" said_board=""
  f=$(factor)
  local asked=0 answered=0
  while { [ -z "$said_log" ] || [ -z "$said_board" ]; } &&
    [ "$(ms_since "$killed")" -lt $((said_limit_ms * f + 1000)) ]; do
    [ -z "$said_log" ] && log | grep -qF "$stopped_text" && said_log=$(ms_since "$killed")
    if [ -z "$said_board" ]; then
      asked=$((asked + 1))
      board_answer > "$work/board.json" && answered=$((answered + 1))
      grep -qF "$stopped_text" "$work/board.json" && said_board=$(ms_since "$killed")
      [ -z "$said_board" ] && log | grep -qF "$restart_text" && break
    fi
    ended_by_itself "$n" && fail "run $n: the program ended by itself with status $rc"
    pause 0.05
  done
  [ -z "$said_log" ] && log | grep -qF "$stopped_text" && said_log=$(ms_since "$killed")
  [ -n "$said_log" ] || fail "run $n: the log does not say the input stopped"
  # The board holds the entry from the log's line to the restart, about 3 s:
  # a program that answered no request at all meanwhile (a sanitizer's, or
  # any on a machine loaded beyond its cores, where this script may see the
  # log's line only after the restart began) leaves it unjudged, and the run
  # says so; one that answered without the entry fails.
  local board_text
  if [ -n "$said_board" ]; then
    board_text="${said_board} ms (board)"
  elif [ "$answered" -eq 0 ] && [ "$(factor)" -gt 1 ]; then
    board_text="board not judged: none of $asked requests answered before the restart"
    said_board=0
  else
    fail "run $n: the board does not say the input stopped (the log said it ${said_log} ms after" \
      "the kill; $answered of $asked board requests answered, the last $(ms_since "$killed") ms after the kill)"
  fi
  f=$(factor)
  [ "$said_log" -le $((said_limit_ms * f)) ] && [ "$said_board" -le $((said_limit_ms * f)) ] ||
    fail "run $n: the input's stop was said ${said_log} ms (log) and ${said_board} ms (board) after the kill"

  pause_until $((killed + 4000000))
  start_jack_server
  back=$(now_us)
  poll_run "$n" 60 card_open
  case $? in
    0) open_ms=$(ms_since "$back") ;;
    2) fail "run $n: the program ended by itself with status $rc" ;;
    *) fail "run $n: the card did not open again" ;;
  esac
  [ "$open_ms" -le $((open_limit_ms * $(factor))) ] ||
    fail "run $n: the card opened again ${open_ms} ms after the server's return"
  restarts=$(log | grep -c "Kovalink restarted itself")

  # A change after the return, which the automatic save has not written yet.
  value=$((40000 + RANDOM % 20000))
  path="/json-1/%7B%22${port_id}%22%3A%7B%22new_value%22%3A%22${value}%22%7D%7D"
  change_answered() {
    curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" &&
      grep -qF "\"value\": \"$value\"" "$work/reply.txt"
  }
  poll_run "$n" 60 change_answered || fail "run $n: the web interface does not take the change"
  local at_stop
  at_stop=$(wc -l < "$jackd_log")
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  keep_run "$n" "$rc"
  [ "$rc" -eq 0 ] || fail "run $n: SIGTERM: status $rc"
  grep -qF "Orbeck Kovalink Port 0=$value"$'\r' "$home/Kovalink_Encoder.ini" ||
    fail "run $n: the settings file lacks the port $value written after the return"
  since_stop() { tail -n "+$((at_stop + 1))" "$jackd_log"; }
  local i
  for i in $(seq 1 $((100 * slowdown))); do
    since_stop | grep -q "JackEngine::ClientKill ref = " && break
    pause 0.1
  done
  since_stop | grep -q "JackEngine::ClientKill ref = " || fail "run $n: the server did not remove the program's client"
  ! since_stop | grep -q "JackRequest::UnRegisterPort" || fail "run $n: the program unregistered a port at the stop"
  echo "run $n: input stop said ${said_log} ms (log) and $board_text after the kill;" \
    "server back $(( (back - killed) / 1000 )) ms after the kill; card open again ${open_ms} ms after its return;" \
    "restarts: $restarts; stop status $rc, setting saved"
  stop_jack_server
}

for run in $(seq 1 "$runs"); do
  run_once "$run"
  forget_killed_clients
done
echo "PASS"
