#!/usr/bin/env bash
# The program prints its banner, writes a kovalink_*.log file into
# $HOME/Kovalink_Encoder.log/ and exits 0 within 2 s of SIGTERM (and of SIGINT).
set -u
build="${1:?usage: kovalink_smoke.sh <build dir>}"
exe="$build/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }

home=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- output:"; cat "$home/out.txt" 2>/dev/null; exit 1; }

# Runs the program with a fresh home folder ($run_home) until the signal.
run_and_stop() {
  local signal="$1"
  run_home="$home/$signal"
  mkdir -p "$run_home"
  HOME="$run_home" "$exe" > "$home/out.txt" 2>&1 &
  pid=$!
  # Wait (at most 20 s) until start-up has logged its first line.
  local i
  for i in $(seq 1 200); do
    if grep -q 'info: Starting Kovalink' "$home/out.txt" 2>/dev/null; then break; fi
    kill -0 "$pid" 2>/dev/null || fail "exited before the signal"
    sleep 0.1
  done
  local start end rc
  start=$(date +%s%N)
  kill "-$signal" "$pid"
  wait "$pid"
  rc=$?
  end=$(date +%s%N)
  pid=""
  [ "$rc" -eq 0 ] || fail "exit status $rc after SIG$signal"
  local ms=$(( (end - start) / 1000000 ))
  [ "$ms" -le 2000 ] || fail "took ${ms} ms to stop after SIG$signal"
  echo "stopped ${ms} ms after SIG$signal"
}

run_and_stop TERM

grep -Eq '^This is Kovalink 4\.1\.2/build [0-9a-f]{8}\.$' "$home/out.txt" || fail "banner missing"
grep -q 'PortAudio' "$home/out.txt" || fail "PortAudio version text missing"
logs=( "$run_home"/Kovalink_Encoder.log/kovalink_*.log )
[ -f "${logs[0]}" ] || fail "no kovalink_*.log file"
[[ "$(basename "${logs[0]}")" =~ ^kovalink_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$ ]] \
  || fail "log file name ${logs[0]}"
grep -q 'info: Starting Kovalink 4.1.2 / build ' "${logs[0]}" || fail "start line not in the log file"
grep -q 'info: Received interrupt signal, shutting down' "${logs[0]}" || fail "signal line not in the log file"
grep -q 'info: Kovalink stopping.' "${logs[0]}" || fail "stop line not in the log file"

run_and_stop INT
echo "PASS"
