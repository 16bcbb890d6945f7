#!/usr/bin/env bash
# A destination added through the JSON API of a running encoder: build/kovalink
# reads the JACK device of a dummy server of this script's own and has no
# destination; three element writes in one "/json" request (row 0 on, its
# address 127.0.0.1, its port that of a loopback UDP receiver of this script)
# make the running sender send to the receiver, and after SIGTERM the settings
# file holds the row.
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
[ -n "$enabled_id" ] && [ -n "$ip_id" ] && [ -n "$port_id" ] || fail "element IDs not found in $ids"

# The UDP receiver counts the datagrams it gets on a free loopback port.
node -e '
const fs = require("fs");
const s = require("dgram").createSocket("udp4");
let n = 0;
s.on("message", () => { n++; fs.writeFileSync(process.argv[1] + "/received.txt", String(n)); });
s.bind(0, "127.0.0.1", () => fs.writeFileSync(process.argv[1] + "/udp_port.txt", String(s.address().port)));
' "$work" &
receiver_pid=$!
for i in $(seq 1 100); do [ -s "$work/udp_port.txt" ] && break; sleep 0.05; done
udp_port=$(cat "$work/udp_port.txt" 2>/dev/null)
[ -n "$udp_port" ] || fail "the UDP receiver did not start"

home="$work/home"
mkdir -p "$home"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' "$port" \
  > "$home/Kovalink_Encoder.ini"
export JACK_DEFAULT_SERVER="$server"
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

sleep 2
[ -s "$work/received.txt" ] && fail "packets arrived before a destination was set"

# {"<on>":{"new_value":"1"},"<ip>":{"new_value":"127.0.0.1"},"<port>":{"new_value":"<udp port>"}}
member() { printf '%%22%s%%22%%3A%%7B%%22new_value%%22%%3A%%22%s%%22%%7D' "$1" "$2"; }
path="/json-1/%7B$(member "$enabled_id" 1)%2C$(member "$ip_id" 127.0.0.1)%2C$(member "$port_id" "$udp_port")%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the JSON request"
grep -qF "\"value\": \"$udp_port\", \"text\": \"Port|$udp_port\" } }" "$work/reply.txt" \
  || fail "the answer does not show the new port"

packets=0
for i in $(seq 1 $((400 * slowdown))); do
  packets=$(cat "$work/received.txt" 2>/dev/null)
  [ -n "$packets" ] || packets=0
  [ "$packets" -ge 50 ] && break
  sleep 0.05
done
[ "$packets" -ge 50 ] || fail "the receiver got $packets packets within $((20 * slowdown)) s of the request"
log | grep -q "Adding 127.0.0.1:$udp_port to destinations list" || fail "no destination line in the log"
echo "received $packets packets"

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"
ini="$home/Kovalink_Encoder.ini"
fail_files+=("$ini")
for line in "Orbeck Kovalink Enabled 0=1" "Orbeck Kovalink IP 0=127.0.0.1" "Orbeck Kovalink Port 0=$udp_port"; do
  grep -qF "$line"$'\r' "$ini" || fail "the settings file lacks \"$line\""
done
echo "PASS"
