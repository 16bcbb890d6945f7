#!/usr/bin/env bash
# Bad characters in update requests against a running encoder: "/update-1/"
# followed by 32,000 "a" is answered and adds at most two lines to the
# program's console (standard output and standard error together), and
# further such requests within the minute add none; the console and the log
# file hold the one line with the count.
set -u
build="${1:?usage: bad_characters_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

# The console lines that come from the bad requests: the report, or any
# line carrying a piece of their text. (The program's own lines about its
# missing sound card go on meanwhile.)
request_lines() { cat "$home/out.txt" "$home/err.txt" | grep -c -e 'Bad character' -e 'aaaaaaaa' -e 'bbbbbbbb' -e '2x3'; }

[ "$(request_lines)" -eq 0 ] || fail "bad-character lines before any request"
PORT="$port" node - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "a request with bad characters was not answered"; }
const net = require('net');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
function request(path) {
  return new Promise((resolve, reject) => {
    let reply = Buffer.alloc(0);
    const c = net.connect({ port, host: '127.0.0.1' }, () => c.write('GET ' + path + ' HTTP/1.0\r\n\r\n'));
    c.setTimeout(10000 * slowdown, () => c.destroy(new Error('no reply to ' + path.slice(0, 40))));
    c.on('data', (d) => { reply = Buffer.concat([reply, d]); });
    c.on('close', () => resolve(reply.toString('latin1')));
    c.on('error', reject);
  });
}
(async () => {
  for (const path of ['/update-1/' + 'a'.repeat(32000), '/update-1/' + 'b'.repeat(32000), '/update-1/1,2x3/']) {
    const reply = await request(path);
    if (!reply.startsWith('HTTP/1.0 200 OK\r\n')) throw new Error('reply: ' + JSON.stringify(reply.slice(0, 80)));
  }
  console.log('three requests with bad characters answered');
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
cat "$work/result.txt"
for i in $(seq 1 $((100 * slowdown))); do  # the report reaches the console through the logger's queue
  [ "$(request_lines)" -gt 0 ] && break
  sleep 0.1
done
sleep 1  # room for any line that would follow it
added=$(request_lines)
echo "console lines from three requests with bad characters (32,000, 32,000 and 1): $added"
[ "$added" -le 2 ] || { fail_files=("$home/out.txt"); fail "$added console lines for the bad characters"; }
grep -q "Bad character in string - 32000 in one request" "$home/out.txt" "$home/err.txt" ||
  fail "the console does not report the count of bad characters"
[ "$(cat "$logs"/kovalink_*.log | grep -c 'Bad character in string')" -eq 1 ] || fail "the log file does not hold one line"

stop_program_and_pass
