#!/usr/bin/env bash
# A flood spread over 200 addresses, each below its bound of 64 waiting
# requests, is told as one address's flood is: against a running encoder
# whose allow-list admits 127.0.1.0/24 and whose file handles are cut (by
# prlimit, once it runs) to 300 more than it holds, the 200 addresses
# 127.0.1.1 to 127.0.1.200 each keep four "/update-1/" requests under way for
# 5 s (each waits for fresh audio, so together they hold 800 connections, and
# each asks again once answered). The listener runs out of handles: the log
# tells it once while it lasts (one line, no address's own flood), the
# occurrences held back at most once a minute, and the end once, when it has
# been quiet for 10 s, with what is held back then. Prints the flood's
# connections and replies, the program's descriptors before and after, and
# the log's lines of it.
# The program reads the JACK device of a dummy server of this script's own,
# as an encoder on air has its card open: without a card the sound library
# is started again every few seconds, and its start, out of handles too,
# ends itself inside the library (the program then restarts itself, which
# is not what this test is about). A restart fails the test, named as such.
set -u
build="${1:?usage: spread_flood_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v prlimit > /dev/null || { echo "FAIL: prlimit is not installed (util-linux)"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/../audio/jack_server.bash" spread_flood
trap 'stop_jack; cleanup' EXIT
fail_files=("$jackd_log")

home="$work/home"
mkdir -p "$home"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\nWhitelist=127.0.1.0/24\r\n' \
  "$port" > "$home/Kovalink_Encoder.ini"
export JACK_DEFAULT_SERVER="$server"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

start_program
for i in $(seq 1 $((300 * slowdown))); do
  log | grep -q "Successfully opened sound card" && break
  sleep 0.1
done
log | grep -q "Successfully opened sound card" || fail "the sound card did not open within $((30 * slowdown)) s"
held=$(ls "/proc/$pid/fd" | wc -l)
limit=$((held + 300))
prlimit --pid "$pid" --nofile="$limit:$limit" || fail "prlimit could not set the program's file handles"

PORT="$port" PROGRAM="$pid" LOGS="$home/Kovalink_Encoder.log" LIMIT="$limit" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the spread flood was not told as it should be"; }
import fs from 'node:fs';
import net from 'node:net';
const port = Number(process.env.PORT);
const program = process.env.PROGRAM;
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const descriptors = () => fs.readdirSync(`/proc/${program}/fd`).length;
const logText = () => fs.readdirSync(process.env.LOGS).filter((f) => f.endsWith('.log'))
  .map((f) => fs.readFileSync(`${process.env.LOGS}/${f}`, 'utf8')).join('');
const floodLines = () => logText().split('\n').filter((l) => /Web interface: (more requests|the flood of requests)/.test(l));
const told = (lines) => ({
  starts: lines.filter((l) => l.includes('more requests than it can hold') && !l.includes('more times')),
  ownFloods: lines.filter((l) => l.includes('more requests from')),
  summaries: lines.filter((l) => l.includes('more times')),
  ends: lines.filter((l) => l.includes('has ended')),
});

await sleep(300);
const startFds = descriptors();
console.log(`at the start: ${startFds} descriptors, the program's limit ${process.env.LIMIT}`);

// Each address keeps four requests under way for runMs.
const runMs = 5000;
const c = { opened: 0, replies: 0, unanswered: 0, lastOpened: 0 };
const end = now() + runMs;
const ask = (address) => new Promise((resolve) => {
  let got = '';
  ++c.opened;
  c.lastOpened = Date.now();
  const s = net.connect({ port, host: '127.0.0.1', localAddress: address },
    () => s.write('GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n'));
  s.setTimeout(30000 * slowdown, () => s.destroy());
  s.on('data', (d) => { got += d.toString('latin1'); });
  s.on('error', () => {});
  s.on('close', () => {
    if (got.startsWith('HTTP/1.0 200 OK')) ++c.replies; else ++c.unanswered;
    resolve();
  });
});
const client = async (address) => { while (now() < end) await ask(address); };
const started = now();
let peakFds = 0;
const watch = setInterval(() => { peakFds = Math.max(peakFds, descriptors()); }, 50);
await Promise.all(Array.from({ length: 200 }, (_, a) =>
  Promise.all(Array.from({ length: 4 }, () => client(`127.0.1.${a + 1}`)))));
clearInterval(watch);
const ended = now();
console.log(`200 addresses, four requests each under way: ${c.opened} connections in ` +
  `${((ended - started) / 1000).toFixed(1)} s, ${c.replies} answered, ${c.unanswered} ended unanswered; ` +
  `at most ${peakFds} descriptors seen`);

// The flood lasts while the addresses open connections: on a slow build the
// last answers come long after that, and the end may rightly be told before
// them (10 s after the last connection kept waiting for room).
const loggedAt = (line) => Date.parse(line.slice(0, 23).replace(' ', 'T'));
const during = told(floodLines());
const endsWhileOpening = during.ends.filter((l) => !(loggedAt(l) > c.lastOpened));
// The end is told 10 s after the last connection kept waiting.
const guard = now() + (20000 + 30000 * slowdown);
while (told(floodLines()).ends.length === 0 && now() < guard) await sleep(200);
while (descriptors() > startFds && now() < guard) await sleep(100);
const afterLines = floodLines();
const after = told(afterLines);
console.log(`afterwards: ${descriptors()} descriptors; the end told ` +
  `${after.ends.length ? ((now() - ended) / 1000).toFixed(1) + ' s after the flood' : 'never'}`);
console.log('the log:\n  ' + floodLines().map((l) => l.slice(0, 300)).join('\n  '));

if (during.starts.length !== 1) throw new Error(`told ${during.starts.length} times while it lasted`);
if (endsWhileOpening.length !== 0) throw new Error('its end was told while it lasted');
if (after.starts.length !== 1) throw new Error(`told ${after.starts.length} times in all`);
if (after.ownFloods.length !== 0) throw new Error('an address was told as flooding on its own');
if (after.ends.length !== 1) throw new Error(`its end told ${after.ends.length} times`);
// Summarised at most once a minute: each count told while the flood lasts
// comes a minute or more after the report before it (its start, or the
// count before), and what is left is told with the end, just before it. On a
// loaded sanitizer build the listener drains what waited for longer than a
// minute, so a count may rightly go out meanwhile. (Each line is stamped as
// it is written, a moment after its report's clock was read: 1 s is left
// for that.)
const reports = afterLines.filter((l) => l.includes('more requests than it can hold') || l.includes('has ended'));
const spacings = [];
for (let i = 1; i < reports.length; ++i) {
  if (!reports[i].includes('more times')) continue;
  const gap = loggedAt(reports[i]) - loggedAt(reports[i - 1]);
  const withEnd = i + 1 < reports.length && reports[i + 1].includes('has ended') &&
    loggedAt(reports[i + 1]) - loggedAt(reports[i]) < 1000;
  spacings.push(`${(gap / 1000).toFixed(1)} s${withEnd ? ' (with the end)' : ''}`);
  if (!withEnd && gap < 59000) throw new Error(`summarised ${(gap / 1000).toFixed(1)} s after the report before it`);
}
const summarised = after.summaries.length === 1 ? 'once' : `${after.summaries.length} times`;
console.log(`summarised ${summarised}` + (spacings.length ? `, after ${spacings.join(', ')}` : ''));
if (descriptors() > startFds) throw new Error(`${descriptors() - startFds} descriptors left behind`);
JS
cat "$work/result.txt"
if log | grep -q "restarts itself"; then fail "the program restarted itself during the flood"; fi

stop_program_and_pass
