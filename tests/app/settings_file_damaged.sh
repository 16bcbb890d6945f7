#!/usr/bin/env bash
# A settings file damaged in part, as a crash can leave one, through a real
# start of the program:
#   1. 512 NUL bytes before [Orbeck Kovalink Vorored], destination 1 on at
#      127.0.0.1:40123: the destination is read (the JSON API shows it), the
#      damage is told once on the log and the board (file, line, what), one
#      unrelated change through the JSON API on loopback, SIGTERM: the file is
#      kept byte for byte as <name>.unreadable-<date>, and the saved file holds
#      destination 1 at 127.0.0.1:40123 and the change.
#   2. 4 KB of NUL bytes before [Web interface]: the program listens on the
#      file's port.
set -u
build="${1:?usage: settings_file_damaged.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
nuls() { head -c "$1" /dev/zero; }

# --- 1: NUL bytes before a section -------------------------------------------
{
  printf '[Input sound card]\r\nGain=1\r\n'
  nuls 512
  printf '%s\r\n' '[Orbeck Kovalink Vorored]' 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' \
    'Orbeck Kovalink Port 0=40123' '[Web interface]' "Port=$port"
} > "$ini"
cp -p "$ini" "$work/damaged.ini"
start_program

# Told once: the log names the file, the line and what was wrong, then where
# the file is kept; the board says the same in one entry.
told="line 3: 512 NUL bytes (damage) skipped before [Orbeck Kovalink Vorored]"
[ "$(log | grep -cF "Settings file: $ini $told")" -eq 1 ] || fail "the log does not tell the damage once"
[ "$(log | grep -cF "Settings file: $ini was not read as written in 1 place (on the line above). Defaults stand for what could not be read; $ini is kept as $ini.unreadable-<date> before it is saved over")" -eq 1 ] \
  || fail "the log does not say once that the file is kept"
log | grep -F "Settings file: "
board_entries > "$work/board.txt" || fail "the board could not be read"
fail_files+=("$work/board.txt")
[ "$(grep -cF "Settings file: $ini was not read as written: $told. Kept as Kovalink_Encoder.ini.unreadable-<date>" "$work/board.txt")" -eq 1 ] \
  || { cat "$work/board.txt"; fail "the board does not tell the damage once"; }
grep -F "Settings file: " "$work/board.txt"

# Destination 1 as the file has it, read through the JSON API.
member() { printf '%%22%s%%22%%3A%%7B%s%%7D' "$1" "$2"; }
ids=("$(element_id PARAM_KVLK_Enabled_0)" "$(element_id PARAM_KVLK_IP_0)" "$(element_id PARAM_KVLK_Port_0)")
curl -s --max-time 20 -o "$work/read.txt" \
  "http://127.0.0.1:$port/json-1/%7B$(member "${ids[0]}" "")%2C$(member "${ids[1]}" "")%2C$(member "${ids[2]}" "")%7D" \
  || fail "the JSON read"
fail_files+=("$work/read.txt")
# "<id>": { ..., "value": "<value>", ... }
has_value() { grep -qE "\"$1\": \{[^}]*\"value\": \"$2\"" "$3"; }
has_value "${ids[0]}" 1 "$work/read.txt" || fail "destination 1 is not on"
has_value "${ids[1]}" '127\.0\.0\.1' "$work/read.txt" || fail "destination 1's address is not 127.0.0.1"
has_value "${ids[2]}" 40123 "$work/read.txt" || fail "destination 1's port is not 40123"
echo "destination 1 read: on, 127.0.0.1:40123"

# One unrelated change: destination 8's port.
port7="$(element_id PARAM_KVLK_Port_7)"
curl -s --max-time 20 -o "$work/reply.txt" \
  "http://127.0.0.1:$port/json-1/%7B$(member "$port7" '%22new_value%22%3A%229007%22')%7D" || fail "the JSON change"
fail_files+=("$work/reply.txt")
has_value "$port7" 9007 "$work/reply.txt" || fail "the change was not taken"
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"

kept=("$ini".unreadable-*)
[ "${#kept[@]}" -eq 1 ] && [ -f "${kept[0]}" ] || fail "not one kept file: ${kept[*]}"
cmp "${kept[0]}" "$work/damaged.ini" || fail "the kept file is not the damaged one byte for byte"
[ "$(log | grep -cF "The settings file $ini, as it was at the start, is kept as ${kept[0]}")" -eq 1 ] \
  || fail "the log does not say once where the file is kept"
tr -d '\r' < "$ini" > "$work/saved.txt"
fail_files+=("$work/saved.txt")
for line in 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' 'Orbeck Kovalink Port 0=40123' \
  'Orbeck Kovalink Port 7=9007' "Port=$port"; do
  grep -qxF "$line" "$work/saved.txt" || fail "the saved file lacks \"$line\""
done
[ "$(tr -d '\000' < "$ini" | wc -c)" -eq "$(wc -c < "$ini")" ] || fail "the saved file holds NUL bytes"
echo "kept as ${kept[0]##*/} ($(wc -c < "${kept[0]}") bytes, the damaged file); saved: destination 1 at 127.0.0.1:40123"

# --- 2: 4 KB of NUL bytes before [Web interface] -------------------------------
home="$work/home2"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
port=$(free_port "$port")
[ -n "$port" ] || fail "no free loopback port"
{
  printf '%s\r\n' '[Orbeck Kovalink Vorored]' 'Orbeck Kovalink Redundancy packet delay=20'
  nuls 4096
  printf '%s\r\n' '[Web interface]' "Port=$port"
} > "$ini"
start_program
log | grep -qF "Settings file: $ini line 3: 4096 NUL bytes (damage) skipped before [Web interface]" \
  || fail "the damage before [Web interface] is not told"
echo "4 KB of NUL bytes before [Web interface]: listening on the file's port $port"
stop_program_and_pass
