#!/usr/bin/env bash
# build/kovalink | head -1: the reader goes after the first line, the encoder
# does not. Its next console line fails; the console log switches itself off
# with one line in the log file, the encoder runs on until SIGTERM, which it
# takes as always (status 0, the stop line last in the log).
set -u
build="${1:?usage: console_pipe.sh <build dir>}"
exe="$(cd "$build" && pwd)/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/err.txt "$work"/Kovalink_Encoder.log/kovalink_*.log; do
    [ -f "$f" ] && { echo "--- $f:"; tail -n 30 "$f"; }
  done
  exit 1
}

export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-console-pipe-$$"
printf '[Web interface]\r\nPort=0\r\n' > "$work/Kovalink_Encoder.ini"
mkfifo "$work/console"
( cd "$work" && HOME="$work" exec "$exe" > "$work/console" 2> "$work/err.txt" ) &
pid=$!
head -1 < "$work/console" > "$work/first.txt"
grep -q '^This is Kovalink 4\.1\.2/build ' "$work/first.txt" || fail "head did not get the banner"

note='error: Console output failed: Broken pipe (32); the console log is switched off'
for _ in $(seq 1 200); do
  cat "$work"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null | grep -qF "$note" && break
  kill -0 "$pid" 2>/dev/null || fail "the encoder ended when its reader went"
  sleep 0.05
done
sleep 2  # it keeps running and logging without its console
kill -0 "$pid" 2>/dev/null || fail "the encoder ended when its reader went"
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
log=$(ls "$work"/Kovalink_Encoder.log/kovalink_*.log | head -1)
[ "$(grep -cF "$note" "$log")" -eq 1 ] || fail "expected the console note once in the log"
grep -q 'info: Received interrupt signal, shutting down' "$log" || fail "signal line missing"
tail -n 1 "$log" | grep -q 'info: Kovalink stopping\.$' || fail "log does not end with the stop line"
if grep -Eq 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:' "$work/err.txt"; then
  fail "sanitizer report"
fi
echo "PASS"
