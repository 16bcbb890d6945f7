#!/usr/bin/env bash
# A machine without a sound card, left alone (as `HOME=$(mktemp -d) timeout 120
# build/kovalink` meets it): the card that will not open is one condition,
# told when it begins and then once a minute with its count, so after the
# first 10 s the console gains at most 20 lines, the message board (read
# through the web interface on loopback) holds at most 3 entries, and the log
# file grows by less than 10 KB; the sound libraries' debug lines stay out of
# the file. The second argument gives the run in seconds (75 here: long enough
# for a minute's summary; 120 for the figures of the issue).
set -u
build="${1:?usage: no_sound_card_quiet.sh <build dir> [seconds]}"
run_seconds="${2:-75}"
source "$(dirname "$0")/../support/program_script.bash"
unset KOVALINK_LOG_DEBUG

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

log_bytes() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null | wc -c; }
console_lines() { cat "$home/out.txt" "$home/err.txt" 2>/dev/null | wc -l; }
# Sleeps until $1 seconds after the start.
until_second() {
  local left=$(( started + $1 * 1000000000 - $(date +%s%N) ))
  [ "$left" -gt 0 ] && sleep "$(printf '%d.%09d' $((left / 1000000000)) $((left % 1000000000)))"
  kill -0 "$pid" 2>/dev/null || fail "the program ended before ${1} s"
}

started=$(date +%s%N)
( cd "$home" && HOME="$home" exec "$exe" > "$home/out.txt" 2> "$home/err.txt" ) &
pid=$!
until_second 10
console_at_10=$(console_lines)
log_at_10=$(log_bytes)
for i in $(seq 1 $((600 * slowdown))); do
  grep -q "Web interface listening on port $port" "$home/out.txt" && break
  kill -0 "$pid" 2>/dev/null || fail "exited during start-up"
  sleep 0.05
done
grep -q "Web interface listening on port $port" "$home/out.txt" || fail "the web interface does not listen"
until_second "$run_seconds"
# The minute's summary comes a minute after the card's first failure, which a
# sanitizer's start-up on a busy machine puts late (45 s seen): waited for.
if [ "$run_seconds" -ge 75 ]; then
  for i in $(seq 1 $((1200 * slowdown))); do
    grep -q 'device not found … [0-9]* more times in the last minute$' "$home/out.txt" && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while its minute's summary was awaited"
    sleep 0.1
  done
fi

# The board as the web interface serves it.
board_entries > "$work/entries.txt" || fail "the board request"
fail_files+=("$work/board.json")
sed 's/^/board: /' "$work/entries.txt" >&2
entries=$(wc -l < "$work/entries.txt")

# As timeout(1) ends it: SIGTERM, and its stop lines count too.
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"
console_at_end=$(console_lines)
log_at_end=$(log_bytes)

console_after_10=$((console_at_end - console_at_10))
log_after_10=$((log_at_end - log_at_10))
echo "after the first 10 s of ${run_seconds} s (stop included): ${console_after_10} console lines," \
  "log file +${log_after_10} bytes;" \
  "board entries: ${entries}"
[ "$console_after_10" -le 20 ] || fail "${console_after_10} console lines after the first 10 s"
[ "$entries" -le 3 ] || fail "the board holds ${entries} entries"
[ "$log_after_10" -lt 10240 ] || fail "the log file grew by ${log_after_10} bytes after the first 10 s"

out="$home/out.txt"
# Told once when it began; then counted.
[ "$(grep -c 'error: Invalid sound device requested - device not found$' "$out")" -eq 1 ] \
  || fail "the missing card is not told exactly once when it begins"
[ "$(grep -c 'critical: Invalid device index for input: -1$' "$out")" -eq 1 ] \
  || fail "the device index line is not told exactly once"
[ "$(grep -c 'Failed to open soundcard - attempt #' "$out")" -eq 1 ] || fail "every attempt is told"
if [ "$run_seconds" -ge 75 ]; then
  summaries=$(grep -c 'Invalid sound device requested - device not found … [0-9]* more times in the last minute$' "$out")
  [ "$summaries" -ge 1 ] || fail "no summary within ${run_seconds} s and its hang guard"
  grep 'more times in the last minute' "$out" | head -2
fi
# Debug lines were not asked for: none of the sound libraries' messages in the file.
library=$(cat "$home"/Kovalink_Encoder.log/kovalink_*.log | grep -cE ' debug: (ALSA|JACK): ')
[ "$library" -eq 0 ] || fail "${library} sound-library debug lines in the log file"
echo "PASS"
