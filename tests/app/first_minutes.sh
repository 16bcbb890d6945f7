#!/usr/bin/env bash
# The first minutes on a machine without a sound card, as a new operator meets
# them: the console carries the banner and the program's own log lines only
# (the sound libraries' messages go into the log file at the debug level, here
# asked for with KOVALINK_LOG_DEBUG), the
# start-up card search says nothing of its own, and no watchdog speaks for a
# stream that never opened, through several rounds of open attempts and
# re-initialisations. SIGTERM (from timeout) ends it with its stop line.
set -u
build="${1:?usage: first_minutes.sh <build dir>}"
exe="$(cd "$build" && pwd)/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/sanitizer_slowdown.bash"
run_seconds=$((12 * slowdown))  # two re-initialisations at one pass per second

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console:"; cat "$home/out.txt"
  exit 1
}

# No sound card whatever runs here: no JACK server of ours, none started on demand.
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-first-minutes-$$"
export KOVALINK_LOG_DEBUG=1
# The web interface off, so parallel runs do not compete for its port.
printf '[Web interface]\r\nPort=0\r\n' > "$home/Kovalink_Encoder.ini"
( cd "$home" && HOME="$home" timeout "$run_seconds" "$exe" > "$home/out.txt" 2>&1 )
rc=$?
[ "$rc" -eq 124 ] || fail "exit status $rc (124: ended by timeout's SIGTERM)"

lines=$(wc -l < "$home/out.txt")
echo "console lines in ${run_seconds} s: $lines"
grep -Eq '^This is Kovalink 4\.1\.2/build [0-9a-f]{8}\.$' <(sed -n 1p "$home/out.txt") || fail "banner line"
sed -n 2p "$home/out.txt" | grep -q '^PortAudio V19' || fail "PortAudio version text"
[ -z "$(sed -n 3p "$home/out.txt")" ] || fail "blank line after the banner"
own='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} +(info|warning|error|critical): '
# The stop guard's own line, written straight to the console when the log has
# already stopped (a machine whose cores are all taken can stretch the stop
# past its bound).
guard='^The stop did not finish within [0-9.]+ s: stuck '
foreign=$(tail -n +4 "$home/out.txt" | grep -Ev "$own" | grep -Ev "$guard" || true)
[ -z "$foreign" ] || fail "lines that are not the program's own: $(echo "$foreign" | head -5)"
grep -q 'Unknown audio device' "$home/out.txt" && fail "the start-up card search reported a device"
grep -q 'watchdog' "$home/out.txt" && fail "the watchdog spoke without an open stream"
grep -q 'Attempting to re-initialize soundcards' "$home/out.txt" || fail "no re-initialisation within ${run_seconds} s"
grep -q 'error: Cannot retrieve default soundcard' "$home/out.txt" || fail "no-sound-card line"
log=$(ls "$home"/Kovalink_Encoder.log/kovalink_*.log | head -1)
[ -f "$log" ] || fail "no log file"
# The libraries' messages are kept in the file, each as a debug line of its own.
library=$(grep -E 'ALSA lib|(ALSA|JACK): ' "$log" || true)
[ -n "$library" ] || fail "the sound libraries' messages are not in the log file"
echo "library lines in the log file: $(echo "$library" | wc -l)"
misplaced=$(echo "$library" | grep -Ev "${own%%(info*}debug: (ALSA|JACK): " || true)
[ -z "$misplaced" ] || fail "library messages in the log file not as debug lines: $(echo "$misplaced" | head -3)"
tail -n 1 "$log" | grep -q 'info: Kovalink stopping\.$' || fail "log does not end with the stop line"
echo "PASS"
