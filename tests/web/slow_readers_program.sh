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

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$logs"
big_log=kovalink_2000-01-03_00-00-00.log
line='2000-01-03 00:00:00.000     info: a line of a long-running encoder, as its log files hold them by the thousand'
yes "$line" | head -c $((5 * 1024 * 1024 + 4096)) > "$logs/$big_log"
truncate -s 50M "$home/big.png"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" BIG_LOG="$big_log" SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "an admitted request waited"; }
import net from 'node:net';
const { machineLoadFactor } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const request = (path) => 'GET ' + path + ' HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n';

// The admitted requests and how each whole reply ends.
const probes = [
  ['/log/', (r) => r.startsWith('HTTP/1.0 200 OK\r\n') && r.includes(process.env.BIG_LOG) && r.endsWith('End of list.<BR/>')],
  ['/json-1/', (r) => /^HTTP\/1\.0 200 OK\r\nContent-Type: application\/json[^]*\r\n\r\n\{  \}\n$/.test(r)],
  ['/objects.js', (r) => r.startsWith('HTTP/1.0 200 OK\r\n') && r.length > 10000 && r.endsWith('}\n')],
  ['/', (r) => r.startsWith('HTTP/1.0 200 OK\r\nContent-Type: text/html') && r.endsWith('</html>\n')],
];

// One admitted request on a fresh connection: the time until its reply has ended.
function probe([path, whole]) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const chunks = [];
    const c = net.connect({ port, host: '127.0.0.1' }, () => c.write(request(path)));
    c.setTimeout(10000 * slowdown, () => c.destroy());
    c.on('data', (d) => chunks.push(d));
    c.on('error', () => {});
    c.on('close', () => {
      const reply = Buffer.concat(chunks).toString('latin1');
      resolve({ path, ms: Number(process.hrtime.bigint() - t0) / 1e6, whole: whole(reply), head: reply.slice(0, 60) });
    });
  });
}

// Probes in turn for runMs; the slowest reply, judged against a second times
// the slowdown and the busiest load seen meanwhile.
async function probeFor(what, runMs, done = () => false) {
  const end = Date.now() + runMs;
  let slowest = { ms: 0 };
  let count = 0;
  let busiest = machineLoadFactor();
  for (let i = 0; Date.now() < end && !done(); ++i) {
    const r = await probe(probes[i % probes.length]);
    busiest = Math.max(busiest, machineLoadFactor());
    if (!r.whole) throw new Error(what + ': ' + r.path + ' was not answered whole: ' + JSON.stringify(r.head));
    if (r.ms > slowest.ms) slowest = r;
    ++count;
  }
  const limitMs = 1000 * slowdown * busiest;
  console.log(`${what}: ${count} admitted requests, slowest ${slowest.ms.toFixed(1)} ms (${slowest.path})`);
  if (slowest.ms >= limitMs) throw new Error(`${what}: ${slowest.path} waited ${slowest.ms.toFixed(1)} ms (bound ${limitMs} ms)`);
  return slowest.ms;
}

// A client that asks for a large reply and reads nothing after its first
// bytes (never), or 2 KB of it every 3 s (trickle). A blank sent after the
// request each second (the server reads nothing more) finds out within a
// second when the server has reset the connection.
function slowReader(path, trickle) {
  const r = { path, trickle, opened: Date.now(), closedAt: 0, bytes: 0, first: '' };
  const c = net.connect({ port, host: '127.0.0.1' }, () => c.write(request(path)));
  r.socket = c;
  c.on('error', () => {});
  c.on('close', () => { r.closedAt = r.closedAt || Date.now(); });
  r.alive = setInterval(() => { if (!c.destroyed) c.write(' '); }, 1000);
  r.started = new Promise((resolve) => {
    c.on('readable', () => {
      if (r.first) return;  // left in the buffers: the server's sends find no room
      const d = c.read(16);
      if (!d) return;
      r.first = d.toString('latin1');
      r.bytes += d.length;
      resolve();
    });
  });
  if (trickle) {
    r.timer = setInterval(() => {
      const d = c.read(2048) || c.read();
      if (d) r.bytes += d.length;
    }, 3000);
  }
  return r;
}

async function startReaders(count, trickle) {
  const readers = [];
  for (let i = 0; i < count; ++i) {
    readers.push(slowReader(i % 2 === 0 ? '/log/' + process.env.BIG_LOG : '/html/big.png', trickle));
  }
  await Promise.race([Promise.all(readers.map((r) => r.started)), sleep(5000 * slowdown)]);
  for (const r of readers) {
    if (!r.first.startsWith('HTTP/1.0 200 OK')) throw new Error(r.path + ' is not being sent: ' + JSON.stringify(r.first));
  }
  return readers;
}

// Kept, or closed, and when: none before the floor of its deadline (10 s),
// none after the latest deadline its reply can have (latestS).
function fates(what, readers, latestS) {
  const closed = readers.filter((r) => r.closedAt);
  const seconds = closed.map((r) => (r.closedAt - r.opened) / 1000).sort((a, b) => a - b);
  console.log(`${what}: ${readers.length - closed.length} kept, ${closed.length} closed at their deadline` +
    (closed.length ? ` after ${seconds[0].toFixed(1)}-${seconds.at(-1).toFixed(1)} s` : '') +
    `; taken ${Math.min(...readers.map((r) => r.bytes))}-${Math.max(...readers.map((r) => r.bytes))} bytes each`);
  if (seconds.length && seconds[0] < 10) throw new Error(`${what}: closed after ${seconds[0]} s, before 10 s`);
  if (seconds.length && seconds.at(-1) > latestS) throw new Error(`${what}: closed after ${seconds.at(-1)} s`);
}

// The latest deadline of a reply its client never reads: the floor, and at
// 64 KB a second what it can have been given meanwhile, the kernel's send
// buffer at its largest, a receive window and the pieces the server reads
// ahead; a busy machine adds a little.
import fs from 'node:fs';
const sysctl = (name) => fs.readFileSync('/proc/sys/net/ipv4/' + name, 'utf8').trim().split(/\s+/).map(Number);
const givenBytes = sysctl('tcp_wmem')[2] + 2 * sysctl('tcp_rmem')[1] + 4 * 65536;
const latestS = 10 + givenBytes / 65536 + 5 * slowdown;

const never = await startReaders(10, false);
await probeFor('10 clients that never read', 15000);
never.push(...(await startReaders(10, false)));
await probeFor('20 clients that never read', 15000);
const trickling = await startReaders(10, true);
await probeFor('10 clients that read 2 KB every 3 s (and the 20 that never read)', 30000);
fates('the 10 clients that read 2 KB every 3 s, after 30 s', trickling, latestS);
// The readers that never read are reset at their deadline; meanwhile the
// admitted requests go on.
const waitUntil = never[0].opened + latestS * 1000;
const kept = () => never.some((r) => !r.closedAt);
if (kept()) await probeFor('until the readers that never read are closed', waitUntil - Date.now(), () => !kept());
for (let i = 0; kept() && i < 20; ++i) await sleep(100);
fates('the 20 clients that never read', never, latestS);
if (kept()) throw new Error('a reader that never reads was kept past its deadline');
for (const r of [...never, ...trickling]) {
  clearInterval(r.timer);
  clearInterval(r.alive);
  r.socket.destroy();
}
JS
cat "$work/result.txt"

stop_program_and_pass
