#!/usr/bin/env bash
# A save that fails is told once, through a real start and stop of the
# program: the settings file's new copy cannot be created (a folder of its
# name stands in the way, as a read-only folder or a full disk would stop
# it, whoever runs the test), a text with a carriage return and a line feed
# ("a\r\nb") is written through the JSON API on loopback, and SIGTERM: the
# stop's early save and its final one fail alike, and the log tells the
# failure once (no word of a carriage return: it is kept). With the way
# cleared, the next start's change is saved at the stop, and the start after
# it reads the text back as it was answered.
set -u
build="${1:?usage: settings_save_told_once.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$ini"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
name_id="$(element_id PARAM_KVLK_GpsNmeaDeviceName)"
# write_name <URL-encoded JSON text of the value>: the answer in $work/reply.txt.
write_name() {
  curl -s --max-time 20 -o "$work/reply.txt" \
    "http://127.0.0.1:$port/json-1/%7B%22$name_id%22%3A%7B%22new_value%22%3A%22$1%22%7D%7D" || fail "the JSON change"
  fail_files+=("$work/reply.txt")
}
read_name() {
  curl -s --max-time 20 -o "$work/read.txt" "http://127.0.0.1:$port/json-1/%7B%22$name_id%22%3A%7B%7D%7D" \
    || fail "the JSON read"
  fail_files+=("$work/read.txt")
}

start_program
mkdir "$ini.NEW"
write_name 'a%5Cr%5Cnb'
grep -qF '"value": "a\r\nb"' "$work/reply.txt" || fail "the text is not answered as written"
stop_program
failure="The settings file was not saved: cannot create $ini.NEW"
told=$(log | grep -cF "$failure")
[ "$told" -eq 1 ] || fail "the failed save is told $told times, not once"
[ "$(log | grep -ci 'carriage return')" -eq 0 ] || fail "a carriage return is said to be dropped"
echo "the failed save told once: $(log | grep -F "$failure" | head -n 1 | cut -c1-200)"

rmdir "$ini.NEW"
# Each start below waits for its own log's line.
mv "$home/Kovalink_Encoder.log" "$work/first.log"
start_program
write_name 'x%5Cr%5Cny'
stop_program
grep -qF 'Orbeck Kovalink GPS NMEA device name=x\r\ny' "$ini" || fail "the file does not hold the text escaped"
mv "$home/Kovalink_Encoder.log" "$work/second.log"
start_program
read_name
grep -qF '"value": "x\r\ny"' "$work/read.txt" || fail "the text does not read back as it was answered"
echo "\"x\\r\\ny\" saved as $(grep -aF 'GPS NMEA device name=' "$ini" | tr -d '\r') and read back as answered"
stop_program_and_pass
