#!/usr/bin/env bash
# Every death of a JACK server under a running stream costs seconds, however
# many came before: build/kovalink reads the JACK device of a dummy server of
# this script's own; once the card is open the server is killed (SIGKILL, by
# its PID) and started again 4 s later under the same name, then killed again
# 20 s after the first kill, and so on: four deaths, 20 s apart, each back 4 s
# later. Each death ends in a restart of the program in place. A death comes
# only once the card has streamed for 10 s since it opened again (later than
# 20 s apart when a loaded machine makes the return slow), so each start
# before it streamed (a start counts so after a second of buffers): no restart may
# wait out a back-off, which the log would tell ("restarts itself in"). After
# each return the script waits for the log line that says the card is open,
# reports the time from the server's return to it and fails it beyond 15 s,
# and checks that the process keeps its name and first command line through
# its restarts (`pgrep -x` with the program file's name lists its PID; only
# that PID is looked for); then SIGTERM ends it with status 0. The 15 s bound
# is widened by the sanitizer and the machine's load, as in the other script
# tests; each run's figures are printed. Each restart says on the log how
# many came in the last 5 minutes ("restart 3 in the last 5 minutes" at the
# third death), so a flapping server shows as one. KOVALINK_JACK_KILL_RUNS
# runs (2 by default), KOVALINK_JACK_DEATHS deaths in each (4 by default),
# KOVALINK_JACK_KILL_APART_MS apart (20000 by default), each server back
# KOVALINK_JACK_DOWN_MS after its death (4000 by default). Where
# KOVALINK_JACK_LIVES lists seconds (one for each death, in turn), a server
# dies that long after the card opened on it instead, however long ago its
# own start was.
set -u
build="${1:?usage: kovalink_jack_killed_four_times.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
command -v pgrep > /dev/null || { echo "FAIL: pgrep is not installed"; exit 1; }
source "$(dirname "$0")/jack_server.bash" killed_four_times later
source "$(dirname "$0")/killed_server.bash" four_times
runs="${KOVALINK_JACK_KILL_RUNS:-2}"
deaths="${KOVALINK_JACK_DEATHS:-4}"

open_limit_ms=15000
kill_apart_ms="${KOVALINK_JACK_KILL_APART_MS:-20000}"
streamed_ms=10000
down_ms="${KOVALINK_JACK_DOWN_MS:-4000}"
read -r -a lives <<< "${KOVALINK_JACK_LIVES:-}"
[ "${#lives[@]}" -eq 0 ] || [ "${#lives[@]}" -eq "$deaths" ] || fail "KOVALINK_JACK_LIVES names ${#lives[@]} lives for $deaths deaths"
name=$(basename "$exe")
command_line() { tr '\0' '\n' < "/proc/$pid/cmdline"; }

run_once() {
  local n="$1" first_kill killed back lived_ms streamed_for_ms open_ms opened_at before death restarts first_line found figure figures=""
  local kills=() told counted said fewest most k
  home="$work/run$n"
  mkdir -p "$home"
  fail_files=("$jackd_log" "$home/err.txt" "$home/out.txt")
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' \
    "$port" > "$home/Kovalink_Encoder.ini"
  start_jack_server
  back=$(now_us)
  start_program
  first_line=$(command_line)
  card_open() { [ "$(log | grep -c "$opened_text")" -gt "$before" ]; }
  before=0
  poll_run "$n" 30 card_open || fail "run $n: the JACK device did not open"
  opened_at=$(now_us)
  for death in $(seq 1 "$deaths"); do
    # The stream runs a while before its server dies.
    if [ "${#lives[@]}" -gt 0 ]; then
      pause_until $(( opened_at + lives[death - 1] * 1000000 ))
    elif [ "$death" -eq 1 ]; then
      pause 1
    else
      pause_until $(( first_kill + (death - 1) * kill_apart_ms * 1000 ))
      pause_until $(( opened_at + streamed_ms * 1000 ))
    fi
    before=$(log | grep -c "$opened_text")
    kill -KILL "$jackd_pid"
    killed=$(now_us)
    lived_ms=$(( (killed - back) / 1000 ))
    streamed_for_ms=$(( (killed - opened_at) / 1000 ))
    [ "$death" -eq 1 ] && first_kill=$killed
    wait "$jackd_pid" 2>/dev/null
    jackd_pid=""
    pause_until $(( killed + down_ms * 1000 ))
    start_jack_server
    back=$(now_us)
    poll_run "$n" 90 card_open
    case $? in
      0) open_ms=$(ms_since "$back"); opened_at=$(now_us) ;;
      2) fail "run $n: the program ended by itself with status $rc after death $death" ;;
      *) fail "run $n: the card did not open again after death $death" ;;
    esac
    restarts=$(log | grep -c "Kovalink restarted itself")
    # Each death is told once, with the restarts of the last 5 minutes: all of
    # them where the deaths come quickly, fewer where a slow (sanitized) run
    # spreads them wider (the restart follows its kill by up to a minute).
    kills+=("$killed")
    told=$(log | grep -oE "; restart [0-9]+ in the last 5 minutes\)")
    counted=$(printf '%s\n' "$told" | grep -c "restart")
    said=$(printf '%s\n' "$told" | tail -n 1 | sed -nE 's/.*restart ([0-9]+) in.*/\1/p')
    fewest=0; most=0
    for k in "${kills[@]}"; do
      [ $(( killed - k )) -lt 240000000 ] && fewest=$((fewest + 1))
      [ $(( killed - k )) -lt 300000000 ] && most=$((most + 1))
    done
    [ "$counted" -eq "$death" ] && [ "${said:-0}" -ge "$fewest" ] && [ "${said:-0}" -le "$most" ] ||
      fail "run $n: death $death is told as restart ${said:-none} in the last 5 minutes ($counted deaths told;" \
        "$fewest to $most of the deaths came within the 5 minutes)"
    # The process as tools that find it by name see it, after its restarts.
    found=$(pgrep -x "$name" | grep -cx "$pid")
    [ "$found" -eq 1 ] || fail "run $n: after death $death pgrep -x $name does not list $pid" \
      "(its name is now $(cat "/proc/$pid/comm"))"
    [ "$(command_line)" = "$first_line" ] ||
      fail "run $n: after death $death the command line is $(command_line | tr '\n' ' ') instead of $first_line"
    figure="death $death $(( (killed - first_kill) / 1000 )) ms after the first kill (the server lived $lived_ms ms, the card open for $streamed_for_ms ms): server back"
    figure+=" $(( (back - killed) / 1000 )) ms after it, card open again ${open_ms} ms after its return"
    figure+=" (restarts so far: $restarts, the log says restart $said in the last 5 minutes; pgrep -x $name lists $pid)"
    echo "run $n: $figure"
    figures+=" $figure;"
    [ "$open_ms" -le $((open_limit_ms * $(factor))) ] ||
      fail "run $n: after death $death the card opened again ${open_ms} ms after the server's return"
  done
  ! log | grep -F "restarts itself in" || fail "run $n: a restart waited after a start that streamed"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  keep_run "$n" "$rc"
  [ "$rc" -eq 0 ] || fail "run $n: SIGTERM: status $rc"
  echo "run $n:$figures stop status $rc"
  stop_jack_server
}

for run in $(seq 1 "$runs"); do
  run_once "$run"
  forget_killed_clients
done
echo "PASS"
