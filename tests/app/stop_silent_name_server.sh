#!/usr/bin/env bash
# A stop does not wait on a name server that does not answer: build/kovalink
# runs with destination row 1 on for a host name that only a name server of
# this script's own is asked for, which reads every question and answers
# none (on the loopback of a network and mount namespace of its own, so no
# name query leaves the machine; the resolver waits minutes for it). Once
# the question for the name has come, SIGTERM ends the program with status
# 0, without the stop bound's report (4 s: "The stop did not finish
# within"; slowed by a sanitizer or the machine's load, within 4 s times the
# slowdown), and with the stop line last in its log. The time from the signal
# to the end is printed.
set -u
source "$(dirname "$0")/../support/name_server.bash"
build="${1:?usage: stop_silent_name_server.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

start_name_server silent

home="$work/home"
mkdir -p "$home"
name="silent.kovalink-test.invalid"
printf '%s\r\n' '[Orbeck Kovalink Vorored]' \
  'Orbeck Kovalink Enabled 0=1' "Orbeck Kovalink IP 0=$name" \
  '[Web interface]' "Port=$port" > "$home/Kovalink_Encoder.ini"
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# The look-up is out once its question has come.
for i in $(seq 1 $((600 * slowdown))); do
  grep -q "^$name " "$queries" && break
  sleep 0.05
done
grep -q "^$name " "$queries" || fail "the name server was not asked for $name"
log | grep -qF "Failed getting address info" && fail "the look-up came back"

now_us() { echo "${EPOCHREALTIME/./}"; }
signalled=$(now_us)
kill -TERM "$pid"
wait "$pid"
rc=$?
ended_ms=$(( ($(now_us) - signalled) / 1000 ))
pid=""
echo "SIGTERM with the look-up of $name out: ended with status $rc after ${ended_ms} ms" \
  "($(grep -c "^$name " "$queries") questions asked, none answered; load $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$rc" -eq 0 ] || fail "exit status $rc"
log | grep -qF "Failed getting address info" && fail "the look-up came back before the end"
# The bound is the plain build's on a machine with cores to spare; slowed (a
# sanitizer, a loaded machine) the whole stop may outrun it. The look-up it
# must not wait for takes minutes: the stop must still end within the bound
# times the slowdown.
if [ "$slowdown" -eq 1 ]; then
  grep -h "The stop did not finish" "$home/err.txt" "$home"/Kovalink_Encoder.log/kovalink_*.log \
    && fail "the stop ran into its bound"
fi
[ "$ended_ms" -le $((4000 * slowdown)) ] || fail "the stop took ${ended_ms} ms, more than $((4000 * slowdown)) ms"
[ "$(log | tail -n 1 | grep -c 'Kovalink stopping\.$')" -eq 1 ] || fail "the stop line is not the last line of the log"
echo "PASS"
