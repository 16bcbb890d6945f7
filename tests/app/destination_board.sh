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
if [ -z "${KOVALINK_IN_NET_NAMESPACE:-}" ]; then
  exec env KOVALINK_IN_NET_NAMESPACE=1 unshare -n -m bash "$0" "$@"
fi
build="${1:?usage: destination_board.sh <build dir>}"
ip link set lo up || { echo "FAIL: the namespace's loopback does not come up"; exit 1; }
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

# The name server: on the namespace's loopback, port 53; it notes each
# question ("<name> <type>") and answers that the name does not exist.
printf 'nameserver 127.0.0.1\n' > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "the name server cannot be put in place"
queries="$work/queries.txt"
: > "$queries"
node - "$queries" > "$work/dns.txt" 2>&1 <<'JS' &
const dgram = require('dgram');
const fs = require('fs');
const socket = dgram.createSocket('udp4');
socket.on('message', (m, from) => {
  if (m.length < 17) return;
  const labels = [];
  let i = 12;
  while (i < m.length && m[i] !== 0) {
    labels.push(m.subarray(i + 1, i + 1 + m[i]).toString('latin1'));
    i += m[i] + 1;
  }
  if (i + 5 > m.length) return;
  fs.appendFileSync(process.argv[2], `${labels.join('.')} ${m.readUInt16BE(i + 1)}\n`);
  const reply = Buffer.from(m.subarray(0, i + 5));  // the header and the question
  reply[2] = 0x80 | (m[2] & 0x01);  // an answer, recursion desired as asked
  reply[3] = 0x83;  // recursion available, no such name
  reply.writeUInt16BE(1, 4);
  reply.fill(0, 6, 12);
  socket.send(reply, from.port, from.address);
});
socket.bind(53, '127.0.0.1', () => console.log('listening'));
JS
dns_pid=$!
trap 'kill "$dns_pid" 2>/dev/null; wait "$dns_pid" 2>/dev/null; cleanup' EXIT
fail_files+=("$work/dns.txt" "$queries")
for i in $(seq 1 $((200 * slowdown))); do
  grep -q listening "$work/dns.txt" && break
  kill -0 "$dns_pid" 2>/dev/null || fail "the name server did not start"
  sleep 0.05
done
grep -q listening "$work/dns.txt" || fail "the name server is not listening"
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
