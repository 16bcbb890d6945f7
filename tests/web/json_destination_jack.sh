#!/usr/bin/env bash
# A destination added through the JSON API of a running encoder: build/kovalink
# reads the JACK device of a dummy server of this script's own and has no
# destination; four element writes in one "/json" request (row 0 on, its
# address 127.0.0.1, its port that of a loopback UDP receiver of this script,
# its interface lo named by its key, as JSON answers it) make the running
# sender send to the receiver from lo; lo's entry value over JSON is refused
# and changes nothing. The same four writes over "/update" for row 1 (the
# interface by its entry value) and a second receiver port choose the same
# interface.
# Row 2, to a third port with the interface "Automatic", binds none and sends
# through the system's route. After SIGTERM the settings file holds the rows
# with their interfaces.
set -u
build="${1:?usage: json_destination_jack.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/../audio/jack_server.bash" json
receiver_pid=""
trap 'stop_jack; [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null; cleanup' EXIT
fail_files=("$work"/reply.txt "$work"/received.txt "$jackd_log")

ids="$(dirname "$0")/../../params/param_ids.h"
id_of() { sed -n "s/^ *$1 = \([0-9]*\),.*/\1/p" "$ids"; }
enabled_id=$(id_of PARAM_KVLK_Enabled_0)
ip_id=$(id_of PARAM_KVLK_IP_0)
port_id=$(id_of PARAM_KVLK_Port_0)
interface_id=$(id_of PARAM_KVLK_Interface_0)
[ -n "$enabled_id" ] && [ -n "$ip_id" ] && [ -n "$port_id" ] && [ -n "$interface_id" ] \
  || fail "element IDs not found in $ids"
# The interface list's entry value of lo: its address 127.0.0.1 as a 32-bit number.
lo_value=2130706433

# The UDP receiver counts the datagrams it gets on three free loopback ports.
node -e '
const fs = require("fs");
for (const name of ["", "2", "3"]) {
  const s = require("dgram").createSocket("udp4");
  let n = 0;
  s.on("message", () => { n++; fs.writeFileSync(process.argv[1] + "/received" + name + ".txt", String(n)); });
  s.bind(0, "127.0.0.1", () => fs.writeFileSync(process.argv[1] + "/udp_port" + name + ".txt", String(s.address().port)));
}
' "$work" &
receiver_pid=$!
for i in $(seq 1 100); do [ -s "$work/udp_port.txt" ] && [ -s "$work/udp_port2.txt" ] && [ -s "$work/udp_port3.txt" ] && break; sleep 0.05; done
udp_port=$(cat "$work/udp_port.txt" 2>/dev/null)
udp_port2=$(cat "$work/udp_port2.txt" 2>/dev/null)
udp_port3=$(cat "$work/udp_port3.txt" 2>/dev/null)
[ -n "$udp_port" ] && [ -n "$udp_port2" ] && [ -n "$udp_port3" ] || fail "the UDP receiver did not start"

home="$work/home"
mkdir -p "$home"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' "$port" \
  > "$home/Kovalink_Encoder.ini"
export JACK_DEFAULT_SERVER="$server"
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

sleep 2
[ -s "$work/received.txt" ] && fail "packets arrived before a destination was set"

# {"<on>":{"new_value":"1"},"<ip>":{"new_value":"127.0.0.1"},"<port>":{"new_value":"<udp port>"},
#  "<interface>":{"new_value":"lo"}}
member() { printf '%%22%s%%22%%3A%%7B%%22new_value%%22%%3A%%22%s%%22%%7D' "$1" "$2"; }
path="/json-1/%7B$(member "$enabled_id" 1)%2C$(member "$ip_id" 127.0.0.1)%2C$(member "$port_id" "$udp_port")"
path+="%2C$(member "$interface_id" lo)%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the JSON request"
grep -qF "\"value\": \"$udp_port\", \"text\": \"Port|$udp_port\" }" "$work/reply.txt" \
  || fail "the answer does not show the new port"
grep -qF "\"value\": \"lo\", \"text\": \"NIC|lo\" } }" "$work/reply.txt" || fail "the answer does not show lo"
# JSON names a choice by its key only: lo's entry value is refused.
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port/json-1/%7B$(member "$interface_id" "$lo_value")%7D" \
  || fail "the JSON request by entry value"
grep -qF "\"value\": \"lo\", \"text\": \"NIC|lo\", \"error\": \"ERROR_VALUE_REFUSED\" } }" "$work/reply.txt" \
  || fail "lo's entry value over JSON was not refused"

# The same for row 1 over "/update": a record per element, texts as character
# codes, the choice's entry value in two 16-bit halves, behind the record that
# names the rows as drawn (the list state of the list's record: its words 8
# and 9).
codes() { printf '%s' "$1" | od -An -tu1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//'; }
record() { printf '%s,0,0,0,0,%s/' "$1" "$2"; }
list_id=$(id_of PARAM_KVLK_OUTPUTCOUNT)
[ -n "$list_id" ] || fail "the list's ID not found in $ids"
curl -s --max-time 20 -o "$work/list.bin" "http://127.0.0.1:$port/update-1/$list_id,0,0,0,1/" || fail "the list request"
# The words of the answer's body: type, length, ID, view, width, height,
# enabled, flags, state low, state high, ...
read -r -a words <<< "$(od -An -tu2 -v "$work/list.bin" | tr -s ' \n' ' ')"
[ "${words[2]:-}" = "$list_id" ] || fail "no list record in the answer: ${words[*]:0:12}"
state=$(( words[8] + 65536 * words[9] ))
path="/update-1/$list_id,0,0,0,0,3,$state/$(record $((enabled_id + 1)) 1)$(record $((ip_id + 1)) "0,$(codes 127.0.0.1)")"
path+="$(record $((port_id + 1)) "0,$(codes "$udp_port2")")$(record $((interface_id + 1)) "$((lo_value & 0xFFFF)),$((lo_value >> 16))")"
curl -s --max-time 20 -o /dev/null "http://127.0.0.1:$port$path" || fail "the update request"

path="/json-1/%7B$(member $((enabled_id + 2)) 1)%2C$(member $((ip_id + 2)) 127.0.0.1)%2C$(member $((port_id + 2)) "$udp_port3")"
path+="%2C$(member $((interface_id + 2)) Automatic)%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the JSON request of row 2"

# Each receiver gets the stream of its row, rows 0 and 1 sent from lo, row 2
# from no interface of its own.
for r in "$udp_port:received:lo" "$udp_port2:received2:lo" "$udp_port3:received3:"; do
  file=${r#*:}
  interface=${file#*:}
  file=${file%%:*}
  packets=0
  for i in $(seq 1 $((400 * slowdown))); do
    packets=$(cat "$work/$file.txt" 2>/dev/null)
    [ -n "$packets" ] || packets=0
    [ "$packets" -ge 50 ] && break
    sleep 0.05
  done
  [ "$packets" -ge 50 ] || fail "the receiver on port ${r%%:*} got $packets packets within $((20 * slowdown)) s"
  # A row with no interface of its own is logged as "Automatic".
  log | grep -q "Adding 127.0.0.1:${r%%:*} to destinations list with interface ${interface:-Automatic}\$" \
    || fail "no destination line with interface \"${interface:-Automatic}\" for port ${r%%:*} in the log"
  echo "received $packets packets on port ${r%%:*}, sent from interface \"$interface\""
done
log | grep -q "Failed to bind to interface" && fail "a destination could not bind its interface"

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"
ini="$home/Kovalink_Encoder.ini"
fail_files+=("$ini")
for line in "Orbeck Kovalink Enabled 0=1" "Orbeck Kovalink IP 0=127.0.0.1" "Orbeck Kovalink Port 0=$udp_port" \
  "Orbeck Kovalink Interface 0=lo" "Orbeck Kovalink Enabled 1=1" "Orbeck Kovalink IP 1=127.0.0.1" \
  "Orbeck Kovalink Port 1=$udp_port2" "Orbeck Kovalink Interface 1=lo" "Orbeck Kovalink Port 2=$udp_port3" \
  "Orbeck Kovalink Interface 2=Automatic"; do
  grep -qF "$line"$'\r' "$ini" || fail "the settings file lacks \"$line\""
done
echo "PASS"
