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
#   3. A file written by hand (blanks round keys and numbers, a key the
#      program does not know) and cut inside its last line
#      ("Orbeck Kovalink Port 0=401", no line end): the program listens on the
#      file's port, destination 1 reads 127.0.0.1:401, the unknown key and the
#      cut are told on the log with their line numbers (the cut first, and on
#      the board), one change, SIGTERM: the file is kept byte for byte and the
#      saved file holds what was read and the change.
#   4. Text that is no key line, written by hand in each section (a value
#      without "=", one with ":" for it, stray words, a line of 1,000,000
#      characters): the program listens on the file's port, destination 1
#      is read but its port, which such a line gave, keeps its default; each
#      line is told on the log with its number, the first on the board; one
#      change, SIGTERM: the file is kept byte for byte and the saved file
#      holds what was read and the change.
#   5. Lines longer than the 32,767 characters the reader takes of a line:
#      what one holds past them is never a line of its own, neither a key
#      line ("Orbeck Kovalink Port 0=21901": destination 1's port, which the
#      file gives nowhere else, keeps its default) nor a header ("[Other]":
#      destination 1's address after it is read in its section); each is
#      told with its line's number, and so is a line after them; a line of
#      just 32,767 characters is not told as long, but the device name it
#      gives is longer than its field holds: told, not taken cut. One change,
#      SIGTERM: the file is kept byte for byte and the saved file holds what
#      was read and the change.
#   6. The allow-list given twice, 127.0.2.0/24 and then a list of 1,170
#      bytes (its field holds 1,024): the earlier list stands, so the
#      operator on 127.0.2.1 is served after the restart (127.0.3.1 is still
#      refused); both lines are told in words that agree; one change,
#      SIGTERM: the file is kept byte for byte and the saved file holds the
#      earlier list and the change.
#   7. The web port given twice, the port and then 87261, and the allow-list,
#      127.0.2.0/24 and then a text of no address: the web interface listens
#      on the port the file names first and serves 127.0.2.1 (127.0.3.1 is
#      still refused); the log tells each later line once, in words that say
#      the earlier value stands; one change, SIGTERM: the file is kept byte
#      for byte and the saved file holds the earlier values.
set -u
build="${1:?usage: settings_file_damaged.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
nuls() { head -c "$1" /dev/zero; }
# next_home <n>: a home of its own for the next start ($home, $ini) and a
# free port, other than the last one.
next_home() {
  home="$work/home$1"
  mkdir -p "$home"
  ini="$home/Kovalink_Encoder.ini"
  port=$(free_port "$port")
  [ -n "$port" ] || fail "no free loopback port"
}
member() { printf '%%22%s%%22%%3A%%7B%s%%7D' "$1" "$2"; }
# "<id>": { ..., "value": "<value>", ... }
has_value() { grep -qE "\"$1\": \{[^}]*\"value\": \"$2\"" "$3"; }
# destination1_is <port> [why]: destination 1 on, at 127.0.0.1:<port>, read
# through the JSON API.
destination1_is() {
  local ids
  ids=("$(element_id PARAM_KVLK_Enabled_0)" "$(element_id PARAM_KVLK_IP_0)" "$(element_id PARAM_KVLK_Port_0)")
  curl -s --max-time 20 -o "$work/read.txt" \
    "http://127.0.0.1:$port/json-1/%7B$(member "${ids[0]}" "")%2C$(member "${ids[1]}" "")%2C$(member "${ids[2]}" "")%7D" \
    || fail "the JSON read"
  fail_files+=("$work/read.txt")
  has_value "${ids[0]}" 1 "$work/read.txt" || fail "destination 1 is not on"
  has_value "${ids[1]}" '127\.0\.0\.1' "$work/read.txt" || fail "destination 1's address is not 127.0.0.1"
  has_value "${ids[2]}" "$1" "$work/read.txt" || fail "destination 1's port is not $1${2:+, $2}"
}
# change_port7: destination 8's port set to 9007 through the JSON API.
change_port7() {
  local port7
  port7="$(element_id PARAM_KVLK_Port_7)"
  curl -s --max-time 20 -o "$work/reply.txt" \
    "http://127.0.0.1:$port/json-1/%7B$(member "$port7" '%22new_value%22%3A%229007%22')%7D" || fail "the JSON change"
  fail_files+=("$work/reply.txt")
  has_value "$port7" 9007 "$work/reply.txt" || fail "the change was not taken"
}
# stop_and_check_kept <file as given> <line>...: SIGTERM, a clean exit; the
# file given is kept once, byte for byte, and said so once on the log; the
# saved file holds each line. Sets $kept.
stop_and_check_kept() {
  local given="$1" line rc
  shift
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
  kept=("$ini".unreadable-*)
  [ "${#kept[@]}" -eq 1 ] && [ -f "${kept[0]}" ] || fail "not one kept file: ${kept[*]}"
  cmp "${kept[0]}" "$given" || fail "the kept file is not the one given byte for byte"
  [ "$(log | grep -cF "The settings file $ini, as it was at the start, is kept as ${kept[0]}")" -eq 1 ] \
    || fail "the log does not say once where the file is kept"
  tr -d '\r' < "$ini" > "$work/saved.txt"
  fail_files+=("$work/saved.txt")
  for line in "$@"; do
    grep -qxF "$line" "$work/saved.txt" || fail "the saved file lacks \"$line\""
  done
}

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

# Destination 1 as the file has it.
destination1_is 40123
echo "destination 1 read: on, 127.0.0.1:40123"

# One unrelated change: destination 8's port.
change_port7
stop_and_check_kept "$work/damaged.ini" 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' \
  'Orbeck Kovalink Port 0=40123' 'Orbeck Kovalink Port 7=9007' "Port=$port"
[ "$(tr -d '\000' < "$ini" | wc -c)" -eq "$(wc -c < "$ini")" ] || fail "the saved file holds NUL bytes"
echo "kept as ${kept[0]##*/} ($(wc -c < "${kept[0]}") bytes, the damaged file); saved: destination 1 at 127.0.0.1:40123"

# --- 2: 4 KB of NUL bytes before [Web interface] -------------------------------
next_home 2
{
  printf '%s\r\n' '[Orbeck Kovalink Vorored]' 'Orbeck Kovalink Redundancy packet delay=20'
  nuls 4096
  printf '%s\r\n' '[Web interface]' "Port=$port"
} > "$ini"
start_program
log | grep -qF "Settings file: $ini line 3: 4096 NUL bytes (damage) skipped before [Web interface]" \
  || fail "the damage before [Web interface] is not told"
echo "4 KB of NUL bytes before [Web interface]: listening on the file's port $port"
kill -TERM "$pid"
wait "$pid" || fail "exit status $? after SIGTERM"
pid=""

# --- 3: written by hand, cut inside its last line ------------------------------
next_home 3
{
  printf '%s\r\n' '[Web interface]' "  Port = $port " '[Orbeck Kovalink Vorored]' \
    $'\tOrbeck Kovalink Enabled 0 =\t1' 'Orbeck Kovalink IP 0=127.0.0.1' 'Orbeck Kovalink Prot 1=40124'
  printf '%s' 'Orbeck Kovalink Port 0=401'
} > "$ini"
cp -p "$ini" "$work/cut.ini"
# Listening on the port of "  Port = $port ": blanks round the key and the
# number are no part of them.
start_program
cut="line 7 in [Orbeck Kovalink Vorored]: the file ends in \"Orbeck Kovalink Port 0=401\" without a line end, so it may have been cut there: the line is read; 111 settings after it are missing and keep their values (the first, Orbeck Kovalink Port 1, keeps its default, \"8854\")"
unknown="line 6 in [Orbeck Kovalink Vorored]: \"Orbeck Kovalink Prot 1=40124\" names no setting of this program: not read"
[ "$(log | grep -cF "Settings file: $ini $cut")" -eq 1 ] || fail "the log does not tell the cut once"
[ "$(log | grep -cF "Settings file: $ini $unknown")" -eq 1 ] || fail "the log does not tell the unknown key once"
[ "$(log | grep -cF "Settings file: $ini was not read as written in 2 places (each on a line above). Defaults stand for what could not be read; $ini is kept as $ini.unreadable-<date> before it is saved over")" -eq 1 ] \
  || fail "the log does not say once that the file is kept"
log | grep -F "Settings file: "
board_entries > "$work/board.txt" || fail "the board could not be read"
fail_files+=("$work/board.txt")
# The board shows the start of its entry: the cut, with its line.
[ "$(grep -cF "Settings file: $ini was not read as written: ${cut:0:100}" "$work/board.txt")" -eq 1 ] \
  || { cat "$work/board.txt"; fail "the board does not tell the cut once"; }
grep -F "Settings file: " "$work/board.txt"
destination1_is 401 "as the cut line has it"
change_port7
stop_and_check_kept "$work/cut.ini" 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' \
  'Orbeck Kovalink Port 0=401' 'Orbeck Kovalink Port 7=9007' "Port=$port"
grep -q 'Prot' "$work/saved.txt" && fail "the saved file holds the unknown key"
echo "cut and written by hand: kept as ${kept[0]##*/}; saved: destination 1 at 127.0.0.1:401"

# --- 4: text that is no key line, in each section -------------------------------
next_home 4
long_line=$(head -c 1000000 /dev/zero | tr '\0' 'x')
{
  printf '%s\r\n' '[Input sound card]' 'Gain 1' '[Orbeck Kovalink Vorored]' 'Orbeck Kovalink Enabled 0=1' \
    'Orbeck Kovalink IP 0=127.0.0.1' 'Orbeck Kovalink Port 0 21901' 'Orbeck Kovalink Port 1: 21902' \
    'stray words written by hand' "$long_line" '[Web interface]' "Port=$port" 'set by hand'
} > "$ini"
cp -p "$ini" "$work/by-hand.ini"
start_program
vorored="in [Orbeck Kovalink Vorored]"
not_read=' has no "=": not read'
no_key_lines=("line 2 in [Input sound card]: \"Gain 1\"$not_read"
  "line 6 $vorored: \"Orbeck Kovalink Port 0 21901\"$not_read"
  "line 7 $vorored: \"Orbeck Kovalink Port 1: 21902\"$not_read"
  "line 8 $vorored: \"stray words written by hand\"$not_read"
  "line 9 $vorored: \"${long_line:0:48}…\"$not_read"
  "line 12 in [Web interface]: \"set by hand\"$not_read")
for told in "${no_key_lines[@]}"; do
  [ "$(log | grep -cF "Settings file: $ini $told")" -eq 1 ] || fail "the log does not tell once: $told"
done
[ "$(log | grep -cF "Settings file: $ini was not read as written in 6 places (each on a line above). $ini is kept as $ini.unreadable-<date> before it is saved over")" -eq 1 ] \
  || fail "the log does not say once that the file is kept"
log | grep -F "Settings file: "
board_entries > "$work/board.txt" || fail "the board could not be read"
fail_files+=("$work/board.txt")
[ "$(grep -cF "Settings file: $ini was not read as written: ${no_key_lines[0]}" "$work/board.txt")" -eq 1 ] \
  || { cat "$work/board.txt"; fail "the board does not tell the first line once"; }
grep -F "Settings file: " "$work/board.txt"
destination1_is 8854 "its default"
change_port7
stop_and_check_kept "$work/by-hand.ini" 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' \
  'Orbeck Kovalink Port 0=8854' 'Orbeck Kovalink Port 7=9007' "Port=$port"
echo "no key lines by hand: kept as ${kept[0]##*/} ($(wc -c < "${kept[0]}") bytes); saved: destination 1 at 127.0.0.1:8854"

# --- 5: lines longer than the reader takes --------------------------------------
next_home 5
# A key line of just the characters the reader takes of a line.
piece="Orbeck Kovalink GPS NMEA device name="
piece+=$(head -c $((32767 - ${#piece})) /dev/zero | tr '\0' 'n')
[ "${#piece}" -eq 32767 ] || fail "the long key line is ${#piece} characters"
{
  printf '%s\r\n' '[Orbeck Kovalink Vorored]' 'Orbeck Kovalink Enabled 0=1' "${piece}Orbeck Kovalink Port 0=21901" \
    "${piece}[Other]" 'Orbeck Kovalink IP 0=127.0.0.1' "$piece" '[Web interface]' "Port=$port" 'set by hand'
} > "$ini"
cp -p "$ini" "$work/long-lines.ini"
start_program
past="past the first 32767 characters of the line"
# The device name the pieces give is longer than its field holds: not taken cut.
shown="$(head -c 48 /dev/zero | tr '\0' 'n')…"
long_lines=("line 3 $vorored: $past, \"Orbeck Kovalink Port 0=21901\" is not read"
  "line 4 $vorored: $past, \"[Other]\" is not read"
  "line 9 in [Web interface]: \"set by hand\"$not_read"
  "line 6 $vorored: Orbeck Kovalink GPS NMEA device name=$shown is longer than its field holds (32730 bytes, the field 256): not read; it keeps its default, \"\"")
for told in "${long_lines[@]}"; do
  [ "$(log | grep -cF "Settings file: $ini $told")" -eq 1 ] || fail "the log does not tell once: $told"
done
[ "$(log | grep -cF "Settings file: $ini was not read as written in 4 places (each on a line above). $ini is kept as $ini.unreadable-<date> before it is saved over")" -eq 1 ] \
  || fail "the log does not say once that the file is kept"
log | grep -F "Settings file: " | cut -c 1-300
board_entries > "$work/board.txt" || fail "the board could not be read"
fail_files+=("$work/board.txt")
[ "$(grep -cF "Settings file: $ini was not read as written: ${long_lines[0]}" "$work/board.txt")" -eq 1 ] \
  || { cat "$work/board.txt"; fail "the board does not tell the first long line once"; }
destination1_is 8854 "its default"
change_port7
stop_and_check_kept "$work/long-lines.ini" 'Orbeck Kovalink Enabled 0=1' 'Orbeck Kovalink IP 0=127.0.0.1' \
  'Orbeck Kovalink Port 0=8854' 'Orbeck Kovalink Port 7=9007' "Port=$port"
grep -q '^\[Other\]' "$work/saved.txt" && fail "the saved file holds the section [Other]"
echo "long lines: kept as ${kept[0]##*/} ($(wc -c < "${kept[0]}") bytes); saved: destination 1 at 127.0.0.1:8854"

# --- 6: the allow-list given twice, the later one too long ---------------------
next_home 6
long_list=""
for i in $(seq 100 177); do long_list+="10.20.$i.0/24,"; done
[ "${#long_list}" -eq 1170 ] || fail "the long allow-list is ${#long_list} bytes"
printf '%s\r\n' '[Web interface]' "Port=$port" 'Whitelist=127.0.2.0/24' "Whitelist=$long_list" > "$ini"
cp -p "$ini" "$work/allow-list.ini"
start_program
# status_from <address>: the HTTP status of the overview page asked from a
# client on that loopback address.
status_from() { curl -s --max-time 20 --interface "$1" -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/"; }
# served_and_told <line>...: the operator on 127.0.2.1 is served, a client on
# 127.0.3.1 refused, and the log tells each line once.
served_and_told() {
  [ "$(status_from 127.0.2.1)" = 200 ] || fail "the operator on 127.0.2.1 is not served on $port ($(status_from 127.0.2.1))"
  [ "$(status_from 127.0.3.1)" = 403 ] || fail "a client on 127.0.3.1 is not refused ($(status_from 127.0.3.1))"
  local told
  for told in "$@"; do
    [ "$(log | grep -cF "Settings file: $ini $told")" -eq 1 ] || fail "the log does not tell once: $told"
  done
  log | grep -F "Settings file: " | cut -c 1-300
}
allow_told=("line 4 in [Web interface]: Whitelist is given a second time (line 3 gave \"127.0.2.0/24\"): the later value \"${long_list:0:48}…\" is not taken: the value of line 3 stands"
  "line 4 in [Web interface]: Whitelist=${long_list:0:48}… is longer than its field holds (1170 bytes, the field 1024): not read; it keeps line 3's value, \"127.0.2.0/24\"")
served_and_told "${allow_told[@]}"
change_port7
stop_and_check_kept "$work/allow-list.ini" 'Whitelist=127.0.2.0/24' 'Orbeck Kovalink Port 7=9007' "Port=$port"
echo "allow-list given twice: 127.0.2.1 served, 127.0.3.1 refused; kept as ${kept[0]##*/}; saved: Whitelist=127.0.2.0/24"

# --- 7: a later web port out of range, a later allow-list of no address ------
next_home 7
printf '%s\r\n' '[Web interface]' "Port=$port" 'Port=87261' 'Whitelist=127.0.2.0/24' 'Whitelist=not an address' > "$ini"
cp -p "$ini" "$work/later.ini"
start_program
later_told=("line 3 in [Web interface]: Port is given a second time (line 2 gave \"$port\"): the later value \"87261\" is not taken: the value of line 2 stands"
  "line 3 in [Web interface]: Port=87261 is out of range (0 to 65535): it keeps line 2's value, \"$port\""
  "line 5 in [Web interface]: Whitelist is given a second time (line 4 gave \"127.0.2.0/24\"): the later value \"not an address\" is not taken: the value of line 4 stands"
  "line 5 in [Web interface]: Whitelist=not an address holds no entry that can be read (\"not\", \"an\", \"address\"): it keeps line 4's value, \"127.0.2.0/24\"")
served_and_told "${later_told[@]}"
change_port7
stop_and_check_kept "$work/later.ini" 'Whitelist=127.0.2.0/24' "Port=$port" 'Orbeck Kovalink Port 7=9007'
echo "web port and allow-list given twice, the later unusable: served on $port to 127.0.2.1; saved: Port=$port"
echo "PASS"
