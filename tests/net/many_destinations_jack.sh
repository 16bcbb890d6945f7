#!/usr/bin/env bash
# A hundred destinations of a running encoder, all on loopback: build/kovalink
# on the JACK device of a dummy server of this script's own, with 40 IPv4 and
# 30 IPv6 rows left at "Automatic" and 20 IPv4 and 10 IPv6 rows sent from
# "lo". Each destination receives every packet from the moment it is on, byte
# for byte as the others and in the same order. The send thread, traced
# (strace, on that thread alone) while all hundred are on, sends each packet
# with one sendmmsg for each of the four groups of rows opened alike, each
# call to its whole group, and no sendto. Then row 20's port is set to 0
# through "/json-1/" (the system refuses to send there): that row alone is
# told on the board and the log, and every other destination still gets
# every packet until the program stops.
set -u
build="${1:?usage: many_destinations_jack.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
for tool in curl jackd strace; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/setup installs it)"
done
source "$(dirname "$(dirname "$0")")/audio/jack_server.bash" many_destinations
receivers_pid=""
strace_pid=""
finish() {
  local p
  for p in "$strace_pid" "$receivers_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  stop_jack
  cleanup
}
trap finish EXIT
export JACK_DEFAULT_SERVER="$server"
fail_files+=("$jackd_log")

# The rows: how many of each kind, in row order.
kinds=("v4 Automatic 40" "v6 Automatic 30" "v4 lo 20" "v6 lo 10")
families=()
interfaces=()
for kind in "${kinds[@]}"; do
  read -r family interface count <<< "$kind"
  for _ in $(seq 1 "$count"); do
    families+=("$family")
    interfaces+=("$interface")
  done
done
rows=${#families[@]}
failing_row=20

node "$(dirname "$0")/packet_receivers.mjs" "$work" "${families[@]}" &
receivers_pid=$!
for _ in $(seq 1 $((600 * slowdown))); do
  [ -f "$work/ports.txt" ] && break
  kill -0 "$receivers_pid" 2>/dev/null || fail "the receivers ended"
  sleep 0.05
done
[ -f "$work/ports.txt" ] || fail "the receivers did not bind their sockets"
mapfile -t receivers < "$work/ports.txt"

home="$work/home"
mkdir -p "$home"
{
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' "$port"
  printf '[Orbeck Kovalink Vorored]\r\nNumber of active outputs=%s\r\n' "$rows"
  for k in $(seq 0 $((rows - 1))); do
    read -r host udp_port <<< "${receivers[$k]}"
    printf 'Orbeck Kovalink Enabled %s=1\r\nOrbeck Kovalink IP %s=%s\r\nOrbeck Kovalink Port %s=%s\r\n' \
      "$k" "$k" "$host" "$k" "$udp_port"
    [ "${interfaces[$k]}" = Automatic ] || printf 'Orbeck Kovalink Interface %s=%s\r\n' "$k" "${interfaces[$k]}"
  done
} > "$home/Kovalink_Encoder.ini"
start_program
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# counts: the packets each receiver has had so far, one line.
counts() {
  rm -f "$work/counts.txt"
  kill -USR1 "$receivers_pid" || return 1
  for _ in $(seq 1 $((600 * slowdown))); do
    [ -f "$work/counts.txt" ] && { cat "$work/counts.txt"; return 0; }
    sleep 0.01
  done
  return 1
}
# The destinations are added one a second: every receiver has had a packet
# once the last is on.
all_on=0
for _ in $(seq 1 $((2400 * slowdown))); do
  c=$(counts) || fail "the receivers do not answer"
  if ! grep -qw 0 <<< "$c"; then
    all_on=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  sleep 0.1
done
[ "$all_on" -eq 1 ] || fail "not every destination had a packet after $((240 * slowdown)) s: $c"
echo "all $rows destinations receive"

# The send thread's calls, traced on that thread while all are on.
send_thread=""
for task in /proc/"$pid"/task/*; do
  [ "$(cat "$task/comm" 2>/dev/null)" = "Send scheduler" ] && send_thread=${task##*/}
done
[ -n "$send_thread" ] || fail "no thread named \"Send scheduler\""
strace -qq -e trace=sendto,sendmmsg -e raw=sendto,sendmmsg -o "$work/strace.txt" -p "$send_thread" &
strace_pid=$!
fail_files+=("$work/strace.txt")
traced_calls() {
  local n
  n=$(grep -c ' = ' "$work/strace.txt" 2>/dev/null)
  echo "${n:-0}"
}
for _ in $(seq 1 $((1200 * slowdown))); do
  [ "$(traced_calls)" -ge 800 ] && break
  kill -0 "$strace_pid" 2>/dev/null || fail "strace could not follow the send thread"
  sleep 0.05
done
kill -INT "$strace_pid"
wait "$strace_pid" 2>/dev/null
strace_pid=""
# Each line: "name(fd, messages, vlen, flags) = result", numbers in hex.
verdict=$(awk -F'[(), =]+' '
  function number(text,   n, i) {
    n = 0
    for (i = 3; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return n
  }
  / = / {
    name = $1; fd = $2; vlen = number($4); result = $NF
    if (name != "sendmmsg") { others++; next }
    if (result !~ /^0x/ || number(result) != vlen) { short++; next }
    if (fd in size && size[fd] != vlen) changed++
    size[fd] = vlen
    order[n++] = fd
  }
  END {
    # One call for each group per packet: the groups come round in one order.
    for (i = 4; i < n; i++) if (order[i] != order[i - 4]) unordered++
    groups = 0; sizes = ""
    for (fd in size) { groups++; sizes = sizes " " size[fd] }
    printf "%d %d %d %d %d %d%s\n", n, others, short, changed, unordered, groups, sizes
  }' "$work/strace.txt")
read -r calls others short changed unordered groups sizes <<< "$verdict"
sizes=$(tr ' ' '\n' <<< "$sizes" | sort -rn | xargs)
echo "traced: $calls sendmmsg calls on $groups sockets (of $sizes messages), $others other send calls"
[ "$calls" -ge 800 ] || fail "only $calls sendmmsg calls traced"
[ "$others" -eq 0 ] || fail "$others sendto calls beside sendmmsg"
[ "$short" -eq 0 ] || fail "$short sendmmsg calls did not send to their whole group"
[ "$changed" -eq 0 ] || fail "a socket's group changed size while all were on"
[ "$groups" -eq 4 ] || fail "$groups socket groups, not 4"
[ "$sizes" = "40 30 20 10" ] || fail "groups of $sizes messages, not 40, 30, 20 and 10"
[ "$unordered" -eq 0 ] || fail "the calls of a packet are not one for each group ($unordered out of turn)"
echo "$((calls / groups)) packets, one sendmmsg for each group"

# Row 20 sends to port 0 from now on: the system refuses it.
port_id=$(element_id PARAM_KVLK_Port_0)
[ -n "$port_id" ] || fail "element ID of the destination port not found"
member="%22$((port_id + failing_row - 1))%22%3A%7B%22new_value%22%3A%220%22%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port/json-1/%7B${member}%7D" || fail "the JSON request"
fail_files+=("$work/reply.txt" "$work/board.json")
told="destination $failing_row (127.0.0.1:0): Error sending data to socket! "
for _ in $(seq 1 $((600 * slowdown))); do
  board_entries | grep -qF "$told" && break
  sleep 0.1
done
board_entries > "$work/entries.txt"
grep -qF "$told" "$work/entries.txt" || { cat "$work/entries.txt"; fail "row $failing_row is not told: \"$told\""; }
# The others go on receiving: a few hundred packets more.
before=$(counts | awk '{print $1}')
for _ in $(seq 1 $((1200 * slowdown))); do
  [ "$(counts | awk '{print $1}')" -ge $((before + 300)) ] && break
  sleep 0.1
done
[ "$(counts | awk '{print $1}')" -ge $((before + 300)) ] || fail "the first destination stopped receiving"
board_entries > "$work/entries.txt"
stop_program

kill -TERM "$receivers_pid"
wait "$receivers_pid"
status=$?
receivers_pid=""
[ "$status" -eq 0 ] && [ -f "$work/summary.json" ] || fail "the receivers ended with status $status, no summary"
fail_files+=("$work/summary.json")

# Told alone: one board entry and one log line of a failing send, for that row.
[ "$(grep -c 'Error sending data to socket!' "$work/entries.txt")" -eq 1 ] \
  || { cat "$work/entries.txt"; fail "more than row $failing_row told of failing sends"; }
# (The stop may add the condition's count, " … n more times", a line of its own.)
log | grep -F 'Error sending data to socket!' > "$work/told.txt"
fail_files+=("$work/told.txt")
[ "$(grep -vcF ' … ' "$work/told.txt")" -eq 1 ] || fail "the log does not have one line of failing sends"
[ "$(grep -vcF "$told" "$work/told.txt")" -eq 0 ] || fail "the log tells of failing sends to another row"

# Every packet, to every destination from its start on, in order: each runs on
# without a gap to the last packet; row 20's first destination to its removal.
node -e '
const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const failing = Number(process.argv[2]) - 1;
const problems = [];
if (s.referenceRepeats) problems.push(`the first destination had ${s.referenceRepeats} packets twice`);
s.sockets.forEach((d, i) => {
  const row = `row ${i + 1} (${d.count} packets, places ${d.first} to ${d.last})`;
  if (!d.runsOn) problems.push(`${row}: packets missing, out of order or not the first row\x27s`);
  if (d.count < 300) problems.push(`${row}: too few packets`);
  if (i !== failing && d.last !== s.packets - 1) problems.push(`${row}: not to the last packet`);
  if (i === failing && d.last >= s.packets - 300) problems.push(`${row}: went on after its port was changed`);
});
console.log(`${s.packets} packets to the first destination; ${s.sockets.length} destinations checked`);
if (problems.length) {
  console.log(problems.slice(0, 20).join("\n"));
  process.exit(1);
}' "$work/summary.json" "$failing_row" || fail "not every destination received every packet"
echo "PASS"
