// What the slow-reader scripts share, against a running encoder on PORT whose
// log folder holds BIG_LOG: the admitted probes and their timing, clients
// that read a large reply slowly or not at all, and the latest deadline such
// a reply can have. KOVALINK_SLOWDOWN scales the time bounds.
import fs from 'node:fs';
import net from 'node:net';
import { machineLoadFactor, loadFactorText } from '../support/load_factor.mjs';

export const port = Number(process.env.PORT);
export const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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

// Probes in turn for runMs (or until done()); the slowest reply, judged
// against a second times the slowdown and the busiest load seen meanwhile.
export async function probeFor(what, runMs, done = () => false) {
  const end = Date.now() + runMs;
  let slowest = { ms: 0 };
  let first = 0;
  let count = 0;
  let busiest = machineLoadFactor();
  for (let i = 0; Date.now() < end && !done(); ++i) {
    const r = await probe(probes[i % probes.length]);
    busiest = Math.max(busiest, machineLoadFactor());
    if (!r.whole) throw new Error(what + ': ' + r.path + ' was not answered whole: ' + JSON.stringify(r.head));
    if (r.ms > slowest.ms) slowest = r;
    if (count++ === 0) first = r.ms;
  }
  const limitMs = 1000 * slowdown * busiest;
  console.log(`${what}: ${count} admitted requests, the first ${first.toFixed(1)} ms, ` +
    `slowest ${slowest.ms.toFixed(1)} ms (${slowest.path}); bound ${limitMs} ms, ${loadFactorText(busiest)}`);
  if (slowest.ms >= limitMs) throw new Error(`${what}: ${slowest.path} waited ${slowest.ms.toFixed(1)} ms (bound ${limitMs} ms)`);
  return slowest.ms;
}

// A client that asks for a large reply and reads nothing after its first
// bytes (never), or 2 KB of it every 3 s (trickle). A blank sent after the
// request each second (the server reads nothing more) finds out within a
// second when the server has reset the connection.
export function slowReader(path, trickle) {
  const r = { path, trickle, opened: Date.now(), closedAt: 0, bytes: 0, first: '' };
  const c = net.connect({ port, host: '127.0.0.1' }, () => c.write(request(path)));
  r.socket = c;
  c.on('error', () => {});
  c.on('close', () => { r.closedAt = r.closedAt || Date.now(); });
  r.alive = setInterval(() => { if (!c.destroyed) c.write(' '); }, 1000);
  r.started = new Promise((resolve) => {
    c.on('close', resolve);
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

// Opens count readers at once; resolves once each has its first bytes or
// has been closed (a hang guard of 5 s times the slowdown).
export async function startReaders(count, path, trickle) {
  const readers = [];
  for (let i = 0; i < count; ++i) readers.push(slowReader(typeof path === 'function' ? path(i) : path, trickle));
  await Promise.race([Promise.all(readers.map((r) => r.started)), sleep(5000 * slowdown)]);
  return readers;
}

// The readers leave: their connections end on this side.
export function letGo(readers) {
  for (const r of readers) {
    clearInterval(r.timer);
    clearInterval(r.alive);
    r.socket.destroy();
  }
}

// The latest deadline of a reply its client never reads: the floor, and at
// 64 KB a second what it can have been given meanwhile, the kernel's send
// buffer at its largest, a receive window and the pieces the server reads
// ahead; a busy machine adds a little.
const sysctl = (name) => fs.readFileSync('/proc/sys/net/ipv4/' + name, 'utf8').trim().split(/\s+/).map(Number);
const givenBytes = sysctl('tcp_wmem')[2] + 2 * sysctl('tcp_rmem')[1] + 4 * 65536;
export const latestS = 10 + givenBytes / 65536 + 5 * slowdown;
