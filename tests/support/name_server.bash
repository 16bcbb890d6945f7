# A name server of the script's own, so no name query leaves the machine: the
# script runs again in a network and mount namespace of its own (sourcing this
# does that, first thing), whose loopback comes up and whose /etc/resolv.conf
# names the server on it, port 53.
if [ -z "${KOVALINK_IN_NET_NAMESPACE:-}" ]; then
  exec env KOVALINK_IN_NET_NAMESPACE=1 unshare -n -m bash "$0" "$@"
fi
ip link set lo up || { echo "FAIL: the namespace's loopback does not come up"; exit 1; }

# start_name_server <answer|silent>: after program_script.bash. Notes each
# question in $queries ("<name> <type>", type 1 an address, 28 an IPv6
# address); "answer" answers that the name does not exist, "silent" answers
# none, and the resolver waits for it as long as it may (30 s a try, 5 tries).
# Stopped by its PID when the script ends.
start_name_server() {
  printf 'nameserver 127.0.0.1\n' > "$work/resolv.conf"
  [ "$1" = silent ] && printf 'options timeout:30 attempts:5\n' >> "$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "the name server cannot be put in place"
  queries="$work/queries.txt"
  : > "$queries"
  node - "$queries" "$1" > "$work/dns.txt" 2>&1 <<'JS' &
const dgram = require('dgram');
const fs = require('fs');
const [queries, mode] = process.argv.slice(2);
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
  fs.appendFileSync(queries, `${labels.join('.')} ${m.readUInt16BE(i + 1)}\n`);
  if (mode === 'silent') return;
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
  local i
  for i in $(seq 1 $((200 * slowdown))); do
    grep -q listening "$work/dns.txt" && break
    kill -0 "$dns_pid" 2>/dev/null || fail "the name server did not start"
    sleep 0.05
  done
  grep -q listening "$work/dns.txt" || fail "the name server is not listening"
}
