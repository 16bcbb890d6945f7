#!/usr/bin/env bash
# Clients that do not read their reply cannot hold the others out, against a
# running encoder: ten, then twenty clients ask for a large reply (a log file
# of 5 MB, a 50 MB file under "/html/") and read nothing; then ten read such a
# reply 2 KB every 3 s for 30 s. Meanwhile an admitted client asks in turn for
# the log list, "/json-1/", "/objects.js" and the application's page, one
# request after the other: every reply must be whole and have ended within a
# second (times the machine's load and the sanitizer's slowdown). Prints the
# slowest reply of each phase and what became of the slow readers: kept, or
# closed at their deadline (10 s plus 1 s per 64 KB of the reply), and when.
# Bounded: about 100 s of traffic, 40 slow connections at most.
set -u
build="${1:?usage: slow_readers_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
# The probes, the readers and their deadline: tests/web/slow_readers.mjs.

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$logs"
big_log=kovalink_2000-01-03_00-00-00.log
line='2000-01-03 00:00:00.000     info: a line of a long-running encoder, as its log files hold them by the thousand'
yes "$line" | head -c $((5 * 1024 * 1024 + 4096)) > "$logs/$big_log"
truncate -s 50M "$home/big.png"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" BIG_LOG="$big_log" \
  node --input-type=module - "$(dirname "$0")/slow_readers.mjs" > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "an admitted request waited"; }
import path from 'node:path';
const { probeFor, startReaders, letGo, latestS, sleep } = await import(path.resolve(process.argv[2]));

// Half of them ask for the log file, half for the large "/html/" file; each
// must be sending.
async function start(count, trickle) {
  const readers = await startReaders(count, (i) => (i % 2 === 0 ? '/log/' + process.env.BIG_LOG : '/html/big.png'), trickle);
  for (const r of readers) {
    if (!r.first.startsWith('HTTP/1.0 200 OK')) throw new Error(r.path + ' is not being sent: ' + JSON.stringify(r.first));
  }
  return readers;
}

// Kept, or closed, and when: none before the floor of its deadline (10 s),
// none after the latest deadline its reply can have (latestS).
function fates(what, readers) {
  const closed = readers.filter((r) => r.closedAt);
  const seconds = closed.map((r) => (r.closedAt - r.opened) / 1000).sort((a, b) => a - b);
  console.log(`${what}: ${readers.length - closed.length} kept, ${closed.length} closed at their deadline` +
    (closed.length ? ` after ${seconds[0].toFixed(1)}-${seconds.at(-1).toFixed(1)} s` : '') +
    `; taken ${Math.min(...readers.map((r) => r.bytes))}-${Math.max(...readers.map((r) => r.bytes))} bytes each`);
  if (seconds.length && seconds[0] < 10) throw new Error(`${what}: closed after ${seconds[0]} s, before 10 s`);
  if (seconds.length && seconds.at(-1) > latestS) throw new Error(`${what}: closed after ${seconds.at(-1)} s`);
}

const never = await start(10, false);
await probeFor('10 clients that never read', 15000);
never.push(...(await start(10, false)));
await probeFor('20 clients that never read', 15000);
const trickling = await start(10, true);
await probeFor('10 clients that read 2 KB every 3 s (and the 20 that never read)', 30000);
fates('the 10 clients that read 2 KB every 3 s, after 30 s', trickling);
// The readers that never read are reset at their deadline; meanwhile the
// admitted requests go on.
const waitUntil = never[0].opened + latestS * 1000;
const kept = () => never.some((r) => !r.closedAt);
if (kept()) await probeFor('until the readers that never read are closed', waitUntil - Date.now(), () => !kept());
for (let i = 0; kept() && i < 20; ++i) await sleep(100);
fates('the 20 clients that never read', never);
if (kept()) throw new Error('a reader that never reads was kept past its deadline');
letGo([...never, ...trickling]);
JS
cat "$work/result.txt"

stop_program_and_pass
