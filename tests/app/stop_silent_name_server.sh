#!/usr/bin/env bash
# A stop does not wait on a name server that does not answer: build/kovalink
# runs with destination row 1 on for a host name that only a name server of
# this script's own is asked for, which reads every question and answers
# none (on the loopback of a network and mount namespace of its own, so no
# name query leaves the machine; the resolver's own wait is seconds). Once
# the question for the name has come, SIGTERM ends the program with status
# 0, without the stop bound's report (4 s: "The stop did not finish
# within"), and with the stop line last in its log. The time from the signal
# to the end is printed.
set -u
if [ -z "${KOVALINK_IN_NET_NAMESPACE:-}" ]; then
  exec env KOVALINK_IN_NET_NAMESPACE=1 unshare -n -m bash "$0" "$@"
fi
build="${1:?usage: stop_silent_name_server.sh <build dir>}"
ip link set lo up || { echo "FAIL: the namespace's loopback does not come up"; exit 1; }
source "$(dirname "$0")/../support/program_script.bash"

# The name server: on the namespace's loopback, port 53; it notes each
# question ("<name> <type>") and never answers.
printf 'nameserver 127.0.0.1\n' > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "the name server cannot be put in place"
queries="$work/queries.txt"
: > "$queries"
node - "$queries" > "$work/dns.txt" 2>&1 <<'JS' &
const dgram = require('dgram');
const fs = require('fs');
const socket = dgram.createSocket('udp4');
socket.on('message', (m) => {
  if (m.length < 17) return;
  const labels = [];
  let i = 12;
  while (i < m.length && m[i] !== 0) {
    labels.push(m.subarray(i + 1, i + 1 + m[i]).toString('latin1'));
    i += m[i] + 1;
  }
  if (i + 5 > m.length) return;
  fs.appendFileSync(process.argv[2], `${labels.join('.')} ${m.readUInt16BE(i + 1)}\n`);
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

home="$work/home"
mkdir -p "$home"
name="silent.kovalink-test.invalid"
printf '%s\r\n' '[Orbeck Kovalink Vorored]' \
  'Orbeck Kovalink Enabled 0=1' "Orbeck Kovalink IP 0=$name" \
  '[Web interface]' "Port=$port" > "$home/Kovalink_Encoder.ini"
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# The look-up is out once its question has come.
for i in $(seq 1 $((600 * slowdown))); do
  grep -q "^$name " "$queries" && break
  sleep 0.05
done
grep -q "^$name " "$queries" || fail "the name server was not asked for $name"

now_us() { echo "${EPOCHREALTIME/./}"; }
signalled=$(now_us)
kill -TERM "$pid"
wait "$pid"
rc=$?
ended_ms=$(( ($(now_us) - signalled) / 1000 ))
pid=""
echo "SIGTERM with the look-up of $name out: ended with status $rc after ${ended_ms} ms" \
  "($(grep -c "^$name " "$queries") questions asked, none answered; load $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$rc" -eq 0 ] || fail "exit status $rc"
grep -h "The stop did not finish" "$home/err.txt" "$home"/Kovalink_Encoder.log/kovalink_*.log \
  && fail "the stop ran into its bound"
[ "$(log | tail -n 1 | grep -c 'Kovalink stopping\.$')" -eq 1 ] || fail "the stop line is not the last line of the log"
echo "PASS"
