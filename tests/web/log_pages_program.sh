#!/usr/bin/env bash
# The log pages of a running encoder: the program starts in a fresh home
# folder with its web port on a free loopback port and an older log file put
# in its log folder beforehand, and one whose name holds a blank and a quote;
# "/log/" lists the program's own log file first and the older ones after it,
# each linked by its percent-encoded name, the viewer shows the program's
# start line in the info colour, the older file's markup as text and the
# quoted file through its link, and names with a path in them are refused.
set -u
build="${1:?usage: log_pages_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }
fail_files=("$work"/reply.txt)

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$logs"
old=kovalink_2000-01-01_00-00-00.log
printf '%s\n' '2000-01-01 00:00:00.000    error: <script>alert(1)</script>' > "$logs/$old"
quoted='kovalink_2000-01-02 "quoted".log'
quoted_link='kovalink_2000-01-02%20%22quoted%22.log'
printf '%s\n' '2000-01-02 00:00:00.000     info: quoted name' > "$logs/$quoted"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

own=$(cd "$logs" && ls kovalink_*.log | grep -v "^kovalink_2000-")
[ "$(echo "$own" | wc -l)" -eq 1 ] || fail "expected one log file of the program, found: $own"

fetch() { curl -s --path-as-is --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$1" || fail "fetch of $1"; }

fetch /log/
expected=$(printf 'Kovalink log files:<BR/>\n<BR/>\n<a href="%s">%s</a><BR/>\n<a href="%s">%s</a><BR/>\n<a href="%s">%s</a><BR/>\n<BR/>\nEnd of list.<BR/>' \
  "$own" "$own" "$quoted_link" 'kovalink_2000-01-02 &quot;quoted&quot;.log' "$old" "$old")
[ "$(cat "$work/reply.txt")" = "$expected" ] || fail "the list is not the program's file and then the older ones"

fetch "/log/$quoted_link"
expected=$(printf 'Log file <b>%s</b><BR/>\n<BR/><tt>\n<font color="#009F00">%s</font><BR/>\n<BR/>\nEnd of file.<BR/>' \
  'kovalink_2000-01-02 &quot;quoted&quot;.log' '2000-01-02 00:00:00.000     info: quoted name')
[ "$(cat "$work/reply.txt")" = "$expected" ] || fail "the link of the name with a blank and a quote does not show the file"

fetch "/log/$own"
head -c 200 "$work/reply.txt" | grep -qF "Log file <b>$own</b><BR/>" || fail "viewer heading"
grep -Eq '^<font color="#009F00">[0-9-]{10} [0-9:.]{12}     info: Starting Kovalink .*</font><BR/>$' "$work/reply.txt" \
  || fail "the start line is not shown in the info colour"
grep -qF 'Web interface listening on port' "$work/reply.txt" || fail "the listening line is missing"

fetch "/log/$old"
expected=$(printf 'Log file <b>%s</b><BR/>\n<BR/><tt>\n<font color="#0000FF">%s</font><BR/>\n<BR/>\nEnd of file.<BR/>' \
  "$old" '2000-01-01 00:00:00.000    error: &lt;script&gt;alert(1)&lt;/script&gt;')
[ "$(cat "$work/reply.txt")" = "$expected" ] || fail "the older file is not shown escaped"

for path in /log/..%2F..%2FKovalink_Encoder.ini /log/../Kovalink_Encoder.ini /log/..%2FKovalink_Encoder.ini; do
  fetch "$path"
  grep -q 'Port=' "$work/reply.txt" && fail "$path served the settings file"
done
fetch /log/..%2F..%2Fetc%2Fpasswd
[ "$(cat "$work/reply.txt")" = "Page not found" ] || fail "/log/..%2F..%2Fetc%2Fpasswd is not refused"

stop_program_and_pass
