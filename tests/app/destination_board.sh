#!/usr/bin/env bash
# The destination rows on the message board of a running encoder: rows 1 and
# 2 switched on for host names that do not resolve (under .invalid, asked of
# a name server of this script's own that knows none, in a network and mount
# namespace of its own, so no name query leaves the machine), row 3 switched
# on without an address. The board, read through the web interface, holds
# three destination entries, each naming its row (and the host), also after
# the name server has been asked for both names again (twice, so the answers
# of the first retry have been taken in); the log has one line for each. Once
# the rows are fixed through "/json-1/" (rows 1 and 3 given a loopback
# address, row 2 switched off) none is left, and no line of the log calls a
# removal an error.
set -u
source "$(dirname "$0")/../support/name_server.bash"
build="${1:?usage: destination_board.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

# The name server knows no name.
start_name_server answer
# Questions for an address (type 1) of a name: one per look-up.
asked() { grep -c "^$1 1\$" "$queries"; }

home="$work/home"
mkdir -p "$home"
printf '%s\r\n' '[Orbeck Kovalink Vorored]' \
  'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=first.kovalink-test.invalid' \
  'Orbeck Kovalink Enabled 1=1' 'Orbeck Kovalink IP 1=second.kovalink-test.invalid' 'Orbeck Kovalink Port 1=9100' \
  'Orbeck Kovalink Enabled 2=1' \
  '[Web interface]' "Port=$port" > "$home/Kovalink_Encoder.ini"
fail_files+=("$work/board.json")
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# The board's destination entries, one text per line.
destination_entries() { board_entries | sed -n 's/^[0-9]* x \(destination .*\)/\1/p'; }
wait_for_entries() {
  local want="$1" i n
  for i in $(seq 1 $((600 * slowdown))); do
    n=$(destination_entries | wc -l)
    [ "$n" -eq "$want" ] && return 0
    sleep 0.05
  done
  destination_entries
  fail "the board holds $n destination entries, not $want"
}

wait_for_entries 3
first='destination 1 (first.kovalink-test.invalid:8854): Failed getting address info: '
second='destination 2 (second.kovalink-test.invalid:9100): Failed getting address info: '
third='destination 3 is on but has no address'
check_entries() {
  destination_entries > "$work/entries.txt"
  [ "$(wc -l < "$work/entries.txt")" -eq 3 ] || { cat "$work/entries.txt"; fail "$1: not three destination entries"; }
  for text in "$first" "$second" "$third"; do
    [ "$(grep -cF "$text" "$work/entries.txt")" -eq 1 ] || { cat "$work/entries.txt"; fail "$1: no one entry \"$text\""; }
  done
}
check_entries "at the start"
cat "$work/entries.txt"
# The unresolved names are tried again every 10 s: counted, not told again.
# A third question for a name comes only after the answer to the second has
# been taken in.
retried() { [ "$(asked first.kovalink-test.invalid)" -ge 3 ] && [ "$(asked second.kovalink-test.invalid)" -ge 3 ]; }
for i in $(seq 1 $((1200 * slowdown))); do
  retried && break
  sleep 0.05
done
retried || fail "the names were not tried again within $((60 * slowdown)) s"
echo "asked for first.kovalink-test.invalid $(asked first.kovalink-test.invalid) times," \
  "second.kovalink-test.invalid $(asked second.kovalink-test.invalid) times"
check_entries "after the names were tried again"
# One line each when it began; a slow start-up may have been long enough for
# the minute's count, which is a line of its own (" … n more times").
for text in "$first" "$second" "$third"; do
  [ "$(log | grep -F "$text" | grep -vcF ' … ')" -eq 1 ] || fail "the log does not have one line \"$text\""
done

# The rows fixed: addresses for rows 1 and 3 (port 9 of the namespace's own
# loopback), row 2 switched off.
member() { printf '%%22%s%%22%%3A%%7B%%22new_value%%22%%3A%%22%s%%22%%7D' "$1" "$2"; }
path="/json-1/%7B$(member "$(element_id PARAM_KVLK_IP_0)" 127.0.0.1)%2C$(member "$(element_id PARAM_KVLK_Port_0)" 9)"
path="$path%2C$(member "$(element_id PARAM_KVLK_Enabled_1)" 0)"
path="$path%2C$(member "$(element_id PARAM_KVLK_IP_2)" 127.0.0.1)%2C$(member "$(element_id PARAM_KVLK_Port_2)" 9)%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the JSON request"
fail_files+=("$work/reply.txt")
wait_for_entries 0
echo "after the rows were fixed: no destination entry on the board"
log | grep -E 'destination [0-9]|Adding .* to destinations'
log | grep -q 'non-existent destination' && fail "a removal is logged as an error"
# Rows left at "Automatic" name it, not an empty interface.
log | grep -q 'Adding 127.0.0.1:9 to destinations list with interface Automatic$' \
  || fail "the added row does not name its interface \"Automatic\""
log | grep -E '(error|critical): ' | grep -vE 'destination [123] |sound|Soundcard|soundcard|device|portaudio' \
  && fail "other errors on the log"
stop_program_and_pass
