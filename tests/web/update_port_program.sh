#!/usr/bin/env bash
# A port typed into the running encoder's update exchange is taken, saved at
# exit, and the next start serves on it: the record for the web port (its
# text as character codes) answers with the port's record, SIGTERM writes the
# settings file, and the restarted program answers "/update" on the new port.
set -u
build="${1:?usage: update_port_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
fail_files=("$work"/reply.bin)

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$logs"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"
next=$(free_port "$port")
[ -n "$next" ] && [ "$next" != "$port" ] || fail "no second free loopback port"

# The words of a port record (sessionless, view 0): 13, length, 525, 0,
# width 0, height 0, enabled 1, flags 3, the text, 9999; little-endian.
port_record_hex() {
  local text="$1" words=""
  local n=${#text}
  local w=$(( (n + 1) / 2 ))
  words="13 $((w + 5)) 525 0 0 0 1 3"
  for ((i = 0; i < n; i += 2)); do
    local hi lo=0
    hi=$(printf '%d' "'${text:i:1}")
    [ $((i + 1)) -lt "$n" ] && lo=$(printf '%d' "'${text:i+1:1}")
    words="$words $((hi * 256 + lo))"
  done
  words="$words 9999"
  for v in $words; do printf '%02x%02x' $((v & 255)) $((v >> 8)); done
}

start_program "$port"
codes=$(echo -n "$next" | od -An -tu1 | tr -s ' ' ',' | sed 's/^,//;s/,$//')
curl -s --max-time 20 -D "$work/head.txt" -o "$work/reply.bin" \
  "http://127.0.0.1:$port/update-1/525,0,0,0,0,0,$codes/" || fail "update request"
grep -q "Content-Type: application/octet-stream" "$work/head.txt" || fail "no octet-stream header"
[ "$(od -An -tx1 "$work/reply.bin" | tr -d ' \n')" = "$(port_record_hex "$next")" ] \
  || fail "reply is not the port's record with $next: $(od -An -tx1 "$work/reply.bin")"
stop_program
grep -q "^WebPort=$next"$'\r'"\$" "$home/Kovalink_Encoder.ini" || grep -q "^Port=$next"$'\r'"\$" "$home/Kovalink_Encoder.ini" \
  || fail "the settings file does not hold the port $next: $(cat -A "$home/Kovalink_Encoder.ini" | grep -i port)"

start_program "$next"
curl -s --max-time 20 -o "$work/reply.bin" "http://127.0.0.1:$next/update-1/525,0,0,0,1/" || fail "request on $next"
[ "$(od -An -tx1 "$work/reply.bin" | tr -d ' \n')" = "$(port_record_hex "$next")" ] || fail "record after restart"
stop_program
echo "PASS"
