#!/usr/bin/env bash
# A JACK server that dies while the encoder starts does not end it: build/kovalink
# starts for the JACK device of a dummy server of this script's own; the server
# is killed (SIGKILL, by its PID) at a random instant 0-0.6 s after the start
# (times the sanitizer's factor), when the sound library is initialising or
# opening the card, and started again 4 s later under the same name. Each run checks that the program never
# ends by itself (no abort), that its console holds no abort text (a thread's
# cancellation that met a handler or a noexcept frame), that its web interface answers, that the card
# opens again without an operator (a restart of the program by itself counts:
# its PID stays), and that SIGTERM then ends it with status 0 and a setting
# changed through "/json-1/" just before in the settings file.
# KOVALINK_JACK_KILL_RUNS runs (8 by default); every run is counted and the
# counts are printed before the verdict, so a build that fails shows how often
# (tools/jack_kill_at_start.sh runs it in several lanes at once, for a thousand).
# The hang guards are generous: a program that restarts itself again and again
# waits longer each time (up to a minute after the last) before it restarts. The server's
# name and the folder kept for a program a signal ended: killed_server.bash.
set -u
build="${1:?usage: kovalink_jack_killed_start.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/jack_server.bash" killed_start later
source "$(dirname "$0")/killed_server.bash" start
runs="${KOVALINK_JACK_KILL_RUNS:-8}"

port_id=$(element_id PARAM_KVLK_Port_0)
[ -n "$port_id" ] || fail "element ID of the destination port not found"

aborted=0 abort_texts=0 ended=0 web_ok=0 reopened=0 stopped_ok=0 restarted=0
failures=()
first_failed=""
# fault <run> <text>
fault() {
  failures+=("run $1: $2")
  [ -n "$first_failed" ] || first_failed="$1"
}

# ended_by_itself <run>: true when the program has ended; counts it (an abort
# apart) and keeps its status in $rc.
ended_by_itself() {
  program_ended "$1" || return 1
  if [ "$rc" -eq 134 ]; then
    aborted=$((aborted + 1))
    fault "$1" "aborted (SIGABRT)"
  else
    ended=$((ended + 1))
    fault "$1" "ended by itself with status $rc"
  fi
  echo "run $1: server killed ${killed_at} ms after the start; the program ended by itself with status $rc"
  return 0
}

run_once() {
  local n="$1" delay_ms started killed_at before web_ms open_ms value path rc
  home="$work/run$n"
  mkdir -p "$home"
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' \
    "$port" > "$home/Kovalink_Encoder.ini"
  start_jack_server
  # A sanitizer's build starts that much slower: its instants of the same
  # steps are spread as wide.
  delay_ms=$((RANDOM % (601 * sanitizer_factor)))
  started=$(now_us)
  ( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
  pause "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$jackd_pid"
  killed_at=$(ms_since "$started")
  wait "$jackd_pid" 2>/dev/null
  jackd_pid=""
  pause 4
  ended_by_itself "$n" && { stop_jack_server; return; }
  before=$(log | grep -c "$opened_text")
  start_jack_server

  # The card opens again once the server is back: a restarted program may
  # wait out its minute first.
  open_ms=""
  card_opened_again() { [ "$(log | grep -c "$opened_text")" -gt "$before" ]; }
  poll_run "$n" 180 card_opened_again
  case $? in
    0) open_ms=$(ms_since "$started"); reopened=$((reopened + 1)) ;;
    2) stop_jack_server; return ;;
    *) fault "$n" "the card did not open again" ;;
  esac
  local restarts
  restarts=$(log | grep -c "Kovalink restarted itself")
  [ "$restarts" -gt 0 ] && restarted=$((restarted + 1))

  # The web interface of the program as it is now answers a change the
  # automatic save has not written yet.
  value=$((40000 + RANDOM % 20000))
  path="/json-1/%7B%22${port_id}%22%3A%7B%22new_value%22%3A%22${value}%22%7D%7D"
  web_ms=""
  change_answered() {
    curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" &&
      grep -qF "\"value\": \"$value\"" "$work/reply.txt"
  }
  poll_run "$n" 60 change_answered
  case $? in
    0) web_ms=$(ms_since "$started"); web_ok=$((web_ok + 1)) ;;
    2) stop_jack_server; return ;;
    *) fault "$n" "the web interface does not answer" ;;
  esac

  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  keep_run "$n" "$rc"
  if [ "$rc" -eq 0 ] && [ -n "$web_ms" ] && grep -qF "Orbeck Kovalink Port 0=$value"$'\r' "$home/Kovalink_Encoder.ini"; then
    stopped_ok=$((stopped_ok + 1))
  elif [ "$rc" -eq 134 ]; then
    aborted=$((aborted + 1))
    fault "$n" "aborted at the stop (SIGABRT)"
  else
    fault "$n" "SIGTERM: status $rc, the settings file holds port $value $(grep -c "Port 0=$value" "$home/Kovalink_Encoder.ini") times"
  fi
  echo "run $n: server killed ${killed_at} ms after the start; card open again at ${open_ms:--} ms," \
    "web interface answered at ${web_ms:--} ms; restarts: $restarts; stop status $rc"
  stop_jack_server
}

# The C library's words for a thread's cancellation that met a handler or a
# noexcept frame, and the C++ library's for an end by std::terminate: an abort,
# also where something else became of the process.
abort_text='FATAL: exception not rethrown|terminate called'
for run in $(seq 1 "$runs"); do
  run_once "$run"
  [ -n "$pid" ] && { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
  forget_killed_clients
  if grep -qE "$abort_text" "$work/run$run/err.txt" "$work/run$run/out.txt" 2>/dev/null; then
    abort_texts=$((abort_texts + 1))
    fault "$run" "the console says: $(grep -hE "$abort_text" "$work/run$run/err.txt" "$work/run$run/out.txt" | head -n 1)"
  fi
done

echo "$runs runs: aborted $aborted, console abort texts $abort_texts, ended otherwise $ended, web interface answered $web_ok," \
  "card open again without an operator $reopened (in $restarted of them after a restart of the program)," \
  "SIGTERM ended with status 0 and the settings saved $stopped_ok"
if [ "${#failures[@]}" -gt 0 ]; then
  printf '%s\n' "${failures[@]}"
  first="$work/run$first_failed"
  fail_files=("$first/err.txt" "$first/out.txt" "$first"/Kovalink_Encoder.log/kovalink_*.log)
  fail "${#failures[@]} faults in $runs runs"
fi
echo "PASS"
