#!/usr/bin/env bash
# A restart keeps its settings file and log folder whatever became of the
# program file: build/kovalink is copied under a name of its own into a
# folder whose name holds a dot (opt/kovalink-9.9.9/kovalink-st2, so its
# settings are kovalink-st2.ini and its logs kovalink-st2.log/ in its home
# folder, as a named copy's are) and started for the JACK device of a dummy
# server of this script's own, frozen (SIGSTOP, by its PID) before the start:
# the sound library's start-up call hangs, and at its hang bound (a minute) the
# library is left behind and the program restarts itself. Meanwhile a setting
# is changed through "/json-1/" and the copy is deleted (as an upgrade does).
# After the restart, in the same process, the program logs into the same
# folder, listens on the port of the same settings file, and the setting
# written before the restart is in force; no settings file or log folder of
# another name appears. A list edit made before the restart is kept by it:
# of three destinations the second is deleted through "/update", and the
# restarted program shows the two left, with their addresses and ports (not
# the 100 rows a restart once made of the rows the edit emptied). The process
# keeps its name and its first start's command line through the restart,
# whose exec of /proc/self/exe (the file is gone) would name it "exe":
# `pgrep -x kovalink-st2` and `ps -C kovalink-st2` still list its PID (only
# that PID is looked for), and /proc/PID/cmdline is the first start's, whose argv[0] is
# not the file's name. SIGTERM then ends it with status 0 and the changes in
# the file.
set -u
build="${1:?usage: restart_keeps_paths_jack.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$(dirname "$0")")/audio/jack_server.bash" restart_paths later
finish() {
  # A frozen server takes its SIGTERM only once it runs again.
  [ -n "$jackd_pid" ] && kill -CONT "$jackd_pid" 2>/dev/null
  stop_jack
  cleanup
}
trap finish EXIT
export JACK_DEFAULT_SERVER="$server"

port_id=$(element_id PARAM_KVLK_Port_0)
[ -n "$port_id" ] || fail "element ID of the destination port not found"
home="$work/home"
folder="$work/opt/kovalink-9.9.9"
mkdir -p "$home" "$folder"
# The copy's name: one that tools finding a process by name see whole (15
# characters at most, as /proc/PID/comm keeps).
name=kovalink-st2
cp "$exe" "$folder/$name"
log() { cat "$home/$name.log"/kovalink_*.log 2>/dev/null; }
# The log files of a failure report, once they exist.
log_files() { fail_files=("$jackd_log" "$home/$name.log"/kovalink_*.log); }
log_files
list_id=$(element_id PARAM_KVLK_OUTPUTCOUNT)
ip_id=$(element_id PARAM_KVLK_IP_0)
[ -n "$list_id" ] && [ -n "$ip_id" ] || fail "element IDs of the destination list not found"
{
  printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\n' "$port"
  printf '[Orbeck Kovalink Vorored]\r\nNumber of active outputs=3\r\n'
  for k in 0 1 2; do printf 'Orbeck Kovalink IP %s=127.0.0.%s\r\nOrbeck Kovalink Port %s=4500%s\r\n' $k $((k + 1)) $k $k; done
} > "$home/$name.ini"
# rows: the destinations as /json-1/ answers them, "address:port" each.
rows() {
  local ids="%22${list_id}%22%3A%7B%7D" k
  for k in $(seq 0 99); do ids="$ids%2C%22$((ip_id + k))%22%3A%7B%7D%2C%22$((port_id + k))%22%3A%7B%7D"; done
  curl -s --max-time 20 -o "$work/rows.json" "http://127.0.0.1:$port/json-1/%7B${ids}%7D" || return 1
  node -e '
const a = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const [list, ip, port] = process.argv.slice(2).map(Number);
const rows = [];
for (let k = 0; k < Number(a[list].value); k++) rows.push(`${a[ip + k].value}:${a[port + k].value}`);
console.log(rows.join(" "));' "$work/rows.json" "$list_id" "$ip_id" "$port_id"
}
# list_state: the state of the rows, as a page learns it from the list's record.
list_state() {
  curl -s --max-time 20 -o "$work/list.bin" "http://127.0.0.1:$port/update-1/${list_id},0,0,0,1/" || return 1
  node -e '
const b = require("fs").readFileSync(process.argv[1]);
const w = [];
for (let i = 0; i + 1 < b.length; i += 2) w.push(b[i] | (b[i + 1] << 8));
for (let i = 0; i + 4 <= w.length; i += 4 + w[i + 1]) if (w[i + 2] === Number(process.argv[2])) console.log(w[i + 8] + 65536 * w[i + 9]);' \
    "$work/list.bin" "$list_id"
}

start_jack_server
kill -STOP "$jackd_pid"
( cd "$home" && HOME="$home" exec -a kovalink-first-start "$folder/$name" >> "$home/out.txt" 2>> "$home/err.txt" ) &
pid=$!
command_line() { tr '\0' ' ' < "/proc/$pid/cmdline"; }
# by_name: whether the tools that find a process by name list this one.
by_name() {
  pgrep -x "$name" | grep -qx "$pid" && ps -C "$name" -o pid= | tr -d ' ' | grep -qx "$pid"
}
# Files in the home folder besides the settings file, the log folder and the
# output: named once per look, as a save's own files come and go. A save
# writes the new file as .NEW and moves the old one to .bak for a moment
# before the new one takes its name; copies kept of an unreadable file stay,
# and would be files of another name here.
others() { (cd "$home" && ls -A | grep -vxF -e "$name.ini" -e "$name.ini.NEW" -e "$name.ini.bak" -e "$name.log" \
  -e out.txt -e err.txt); }
# no_others: fails when a look finds files of another name, and names them.
no_others() {
  local seen
  seen=$(others)
  [ -z "$seen" ] || fail "files of another name in the home folder: $(printf '%s\n' "$seen" | tr '\n' ' ')"
}
# wait_for_log <text> <seconds>: until the log holds text as often as $3
# (default 1); a hang guard of the seconds times the slowdown.
wait_for_log() {
  local deadline=$((SECONDS + $2 * slowdown))
  while [ "$SECONDS" -le "$deadline" ]; do
    log_files
    [ "$(log | grep -cF "$1")" -ge "${3:-1}" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended (waiting for \"$1\")"
    no_others
    sleep 0.1
  done
  fail "the log does not hold \"$1\" ${3:-1} times after $(($2 * slowdown)) s"
}
wait_for_log "Web interface listening on port $port" 30
first_line=$(command_line)
by_name || fail "before the restart pgrep -x $name or ps -C $name does not list $pid ($(cat "/proc/$pid/comm"))"

value=$((40000 + RANDOM % 20000))
path="/json-1/%7B%22${port_id}%22%3A%7B%22new_value%22%3A%22${value}%22%7D%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the change through /json-1/"
grep -qF "\"value\": \"$value\"" "$work/reply.txt" || fail "the change was not taken: $(cat "$work/reply.txt")"
[ "$(rows)" = "127.0.0.1:$value 127.0.0.2:45001 127.0.0.3:45002" ] || fail "the rows before the delete: $(rows)"
state=$(list_state)
[ -n "$state" ] || fail "no list record in the answer to /update"
curl -s --max-time 20 -o /dev/null "http://127.0.0.1:$port/update-1/${list_id},0,0,0,0,3,${state}/${list_id},0,0,0,0,1,1,0/" ||
  fail "the delete through /update"
[ "$(rows)" = "127.0.0.1:$value 127.0.0.3:45002" ] || fail "after \"Delete row 2\" the rows are $(rows)"
rm "$folder/$name"
echo "port 0 set to $value, then row 2 deleted: rows $(rows); the program file deleted: $(readlink "/proc/$pid/exe")"

# The hang bound is a minute of the library's own time.
wait_for_log "Kovalink restarted itself" 180
wait_for_log "Web interface listening on port $port" 60 2
kill -0 "$pid" 2>/dev/null || fail "the process did not restart in place"
curl -s --max-time 20 -o "$work/read.txt" "http://127.0.0.1:$port/json-1/%7B%22${port_id}%22%3A%7B%7D%7D" \
  || fail "the restarted program does not answer on port $port"
grep -qF "\"value\": \"$value\"" "$work/read.txt" || fail "the setting is not in force after the restart: $(cat "$work/read.txt")"
[ "$(rows)" = "127.0.0.1:$value 127.0.0.3:45002" ] || fail "after the restart the rows are $(rows)"
echo "after the restart the rows are $(rows)"
echo "after the restart: $(log | grep -F "Kovalink restarted itself" | cut -c1-160)"
echo "port 0 is $value in the restarted program; files in the home folder: $(cd "$home" && ls -A | tr '\n' ' ')"
by_name || fail "after the restart pgrep -x $name or ps -C $name does not list $pid ($(cat "/proc/$pid/comm"))"
[ "$(command_line)" = "$first_line" ] || fail "after the restart the command line is $(command_line), not $first_line"
echo "after the restart in place: /proc/$pid/comm is $(cat "/proc/$pid/comm"), pgrep -x $name and ps -C $name" \
  "list $pid, /proc/$pid/cmdline is the first start's: $first_line"
no_others

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "SIGTERM: exit status $rc"
grep -qF "Orbeck Kovalink Port 0=$value"$'\r' "$home/$name.ini" || fail "the settings file does not hold port $value"
grep -qF "Number of active outputs=2"$'\r' "$home/$name.ini" || fail "the settings file does not hold two rows"
echo "PASS"
