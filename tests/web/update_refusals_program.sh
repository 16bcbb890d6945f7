#!/usr/bin/env bash
# The running encoder's "/update" says what it refused, to a client without a
# page (no session), and a list state from before a restart reads as old:
#  1. A decimal slider's typed text that no single-precision number holds
#     ("1e400", "1e39") is refused with the record's not-a-number flag (8),
#     nothing applied; "3.5" typed the same way is taken.
#  2. The client draws the destination rows' state S (three rows), a row
#     write naming S is taken; SIGTERM, and a start with the same settings.
#     The client writes row 2's port naming S: refused as made on rows of
#     another run (flag 4, the list's flag 8), nothing applied; named with
#     the state drawn in this run it is taken. (Each run counts the rows'
#     states from an origin of its own: the same settings loaded the same
#     way would otherwise give the same state.)
set -u
build="${1:?usage: update_refusals_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

home="$work/home"
mkdir -p "$home/Kovalink_Encoder.log"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

list=$(element_id PARAM_KVLK_OUTPUTCOUNT)
keyframe=$(element_id PARAM_KVLK_ResetInterval)
enabled0=$(element_id PARAM_KVLK_Enabled_0)
ip0=$(element_id PARAM_KVLK_IP_0)
port0=$(element_id PARAM_KVLK_Port_0)

# The stop; its log files go aside, so that the next start (on the same
# port) is waited for by its own "listening" line.
stop_and_set_logs_aside() {
  stop_program
  mkdir -p "$work/logs_before"
  mv "$home"/Kovalink_Encoder.log/kovalink_*.log "$work/logs_before/"
}

# json <object>: the JSON API's answer to the object.
json() {
  curl -s --max-time 20 "http://127.0.0.1:$port/json-1/$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1")"
}
# json_value <id>: the value the JSON API gives the element.
json_value() {
  json "{\"$1\":{}}" | node -e '
let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
  const a = JSON.parse(s); console.log(a[process.argv[1]].value); });' "$1"
}
# codes <text>: its character codes, comma-separated.
codes() { echo -n "$1" | od -An -tu1 | tr -s ' ' ',' | sed 's/^,//;s/,$//'; }
# update <records>: the sessionless client's request; one line per record of
# the reply: "<id> <flags>" and, for the list, " <state>".
update() {
  curl -s --max-time 20 -o "$work/reply.bin" "http://127.0.0.1:$port/update-1/$1" || fail "update request $1"
  node -e '
const b = require("fs").readFileSync(process.argv[1]);
const w = []; for (let i = 0; i + 1 < b.length; i += 2) w.push(b[i] | (b[i + 1] << 8));
const list = Number(process.argv[2]);
for (let p = 0; p + 2 < w.length; ) {
  // type, N (payload words + 1), ID, view, the payload, 9999
  const n = w[p + 1], id = w[p + 2], payload = w.slice(p + 4, p + 3 + n);
  // Payloads with a head (width, height, enabled, flags): sliders, number fields, the list.
  let line = id + " " + payload[3];
  if (id === list) line += " " + ((payload[4] + 65536 * payload[5]) >>> 0);
  console.log(line);
  p += 4 + n;
}' "$work/reply.bin" "$list"
}
# flags_of <id> <reply lines>; state_of <reply lines>
flags_of() { echo "$2" | awk -v id="$1" '$1 == id { print $2 }' | tail -n 1; }
state_of() { echo "$1" | awk -v id="$list" '$1 == id { print $3 }' | tail -n 1; }
drawn() { echo "$list,0,0,0,0,3,$1/"; }

# Three rows, A B C, written through the JSON API and saved by the stop.
start_program
rows=""
for k in 0 1 2; do
  rows="$rows\"$((enabled0 + k))\":{\"new_value\":\"1\"},\"$((ip0 + k))\":{\"new_value\":\"127.0.0.$((k + 11))\"},"
  rows="$rows\"$((port0 + k))\":{\"new_value\":\"4000$((k + 1))\"},"
done
answer=$(json "{${rows%,}}")
case "$answer" in *error*) fail "the rows were not written: $answer" ;; esac
stop_and_set_logs_aside

start_program
# 1. Typed texts of a decimal slider (command 3).
held=$(json_value "$keyframe")
for text in 1e400 1e39 -1e400; do
  reply=$(update "$keyframe,0,0,0,0,3,$(codes "$text")/")
  flags=$(flags_of "$keyframe" "$reply")
  [ -n "$flags" ] && [ $((flags & 8)) -eq 8 ] || fail "\"$text\": the slider's record has flags \"$flags\", not 8: $reply"
  value=$(json_value "$keyframe")
  [ "$value" = "$held" ] || fail "\"$text\": the keyframe interval became $value (was $held)"
  echo "\"$text\" typed into the keyframe interval: refused with flags $flags, the value stays $value"
done
reply=$(update "$keyframe,0,0,0,0,3,$(codes 3.5)/")
flags=$(flags_of "$keyframe" "$reply")
[ $((flags & 8)) -eq 0 ] || fail "\"3.5\": refused, flags $flags"
[ "$(json_value "$keyframe")" = "3.500000" ] || fail "\"3.5\" was not taken: $(json_value "$keyframe")"

# 2. The client draws the rows' state; a write naming it is taken.
reply=$(update "$list,0,0,0,1/")
drawn_before=$(state_of "$reply")
[ -n "$drawn_before" ] && [ "$drawn_before" != 0 ] || fail "the list's record gave no state: $reply"
reply=$(update "$(drawn "$drawn_before")$((port0 + 2)),0,0,0,0,0,$(codes 40033)/")
[ $(($(flags_of $((port0 + 2)) "$reply") & 4)) -eq 0 ] || fail "a write naming the state drawn was refused: $reply"
[ "$(json_value $((port0 + 2)))" = 40033 ] || fail "row 3's port is $(json_value $((port0 + 2))), not 40033"
stop_and_set_logs_aside

# The same settings, a new run: the state drawn before reads as old.
start_program
[ "$(json_value "$port0")" = 40001 ] && [ "$(json_value $((port0 + 1)))" = 40002 ] &&
  [ "$(json_value $((port0 + 2)))" = 40033 ] || fail "the rows after the restart are not those saved"
reply=$(update "$list,0,0,0,1/")
state_now=$(state_of "$reply")
echo "state drawn before the restart $drawn_before, the rows' state after it $state_now"
reply=$(update "$(drawn "$drawn_before")$((port0 + 1)),0,0,0,0,0,$(codes 40099)/")
flags=$(flags_of $((port0 + 1)) "$reply")
[ -n "$flags" ] && [ $((flags & 4)) -eq 4 ] || fail "the write naming the state of the run before was not refused: $reply"
list_flags=$(flags_of "$list" "$reply")
[ -n "$list_flags" ] && [ $((list_flags & 8)) -eq 8 ] || fail "the list's record does not say the rows moved: $reply"
[ "$(json_value "$port0")" = 40001 ] && [ "$(json_value $((port0 + 1)))" = 40002 ] &&
  [ "$(json_value $((port0 + 2)))" = 40033 ] || fail "a port changed: $(json_value $((port0 + 1)))"
echo "row 2's port named with the state of the run before: refused (flags $flags, the list's $list_flags), nothing applied"
# Named with the state of this run, the same write is taken.
reply=$(update "$(drawn "$state_now")$((port0 + 1)),0,0,0,0,0,$(codes 40099)/")
[ "$(json_value $((port0 + 1)))" = 40099 ] || fail "a write naming this run's state was not taken: $reply"
stop_program_and_pass
