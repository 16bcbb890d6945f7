#!/usr/bin/env bash
# No address can queue the operator out, against a running encoder whose
# allow-list admits 127.0.0.2 and 127.0.1.0/24 beside 127.0.0.1. Four phases:
#  1. For one second a client on 127.0.0.2 sends as many complete "/json-1/"
#     requests as it can, each on a connection it closes at once, while the
#     operator on 127.0.0.1 asks for "/" and "/json-1/" in turn: every answer
#     whole within a second, during the flood and the first one after it.
#  2. The same flood from the operator's own address: its next request is
#     answered within 2 s of the flood's end.
#  3. For 20 s each of the 200 addresses 127.0.1.1 to 127.0.1.200 churns one
#     half-sent head, closing it after up to a second with an ordinary close
#     (FIN, so the server serves what was sent) and opening another at once,
#     while 127.0.0.1 sends "/json-1/" with its head in two parts 50 ms apart,
#     50 times: each answered whole within a second of its second part.
#  4. 2,000 half-sent heads from 127.0.0.2, each ended with SHUT_WR at once:
#     the operator's requests meanwhile each answered within a second.
# Requests wait for a worker by address, the addresses served in turn; an
# address with more than 64 waiting loses its oldest, which the log tells as
# a flood once when it starts, in a summary, and once when it has ended (10 s
# after the last closed request). Every time bound is times the machine's
# load and the sanitizer's slowdown. Prints each phase's connection count and
# rate, the answers' times, the program's descriptors and memory before and
# after, and the flood's log lines.
# Bounded: 2 x 1 s of flood, 20 s of churn, 2,000 connections at once.
set -u
build="${1:?usage: request_floods_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\nWhitelist=127.0.0.2,127.0.1.0/24\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" PROGRAM="$pid" LOGS="$home/Kovalink_Encoder.log" SANITIZER="$sanitizer" \
  SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the operator was queued out"; }
import fs from 'node:fs';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
const { machineLoadFactor, loadFactorText } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const program = process.env.PROGRAM;
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const request = (path) => 'GET ' + path + ' HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n';
const now = () => Number(process.hrtime.bigint()) / 1e6;
// A bound of the operator's answers: ms times the slowdown and the load
// factor now, which counts no task of this check's (the flood's threads, the
// program under test): a program that spins under the flood widens no bound
// of its own. Judged with the factor it was taken with, and that printed.
let widest = 1;
const bound = (ms) => {
  const factor = machineLoadFactor();
  widest = Math.max(widest, factor);
  return { ms: ms * slowdown * factor, factor };
};

const descriptors = () => fs.readdirSync(`/proc/${program}/fd`).length;
const rssMb = () => (Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${program}/status`, 'utf8'))[1]) / 1024).toFixed(1);
const state = () => `${descriptors()} descriptors, ${rssMb()} MB resident`;
const logText = () => fs.readdirSync(process.env.LOGS).filter((f) => f.endsWith('.log'))
  .map((f) => fs.readFileSync(`${process.env.LOGS}/${f}`, 'utf8')).join('');
const floodLines = () => logText().split('\n').filter((l) => /Web interface: (more requests from|the flood of requests)/.test(l));

// The operator's pages, and how each whole reply ends.
const probes = [
  ['/', (r) => r.startsWith('HTTP/1.0 200 OK\r\nContent-Type: text/html') && r.endsWith('</html>\n')],
  ['/json-1/', (r) => /^HTTP\/1\.0 200 OK\r\nContent-Type: application\/json[^]*\r\n\r\n\{  \}\n$/.test(r)],
];
// One request of the operator's on a fresh connection: the time until its
// whole reply has arrived, from start (default: when it was sent). A busy
// answer (503: the request waited out the request mutex, which the flood's
// requests can hold that long in a sanitizer's build on a machine whose every
// core is taken) is asked again, as the operator's page does; the time still
// counts from the first sending.
let busyAnswers = 0;
function probe([path, whole], localAddress = '127.0.0.1', start = now()) {
  return new Promise((resolve) => {
    const chunks = [];
    const c = net.connect({ port, host: '127.0.0.1', localAddress }, () => c.write(request(path)));
    c.setTimeout(30000 * slowdown, () => c.destroy());
    c.on('data', (d) => chunks.push(d));
    c.on('error', () => {});
    c.on('close', () => {
      const reply = Buffer.concat(chunks).toString('latin1');
      if (reply.startsWith('HTTP/1.0 503 ') && now() - start < 30000 * slowdown) {
        ++busyAnswers;
        resolve(probe([path, whole], localAddress, start));
        return;
      }
      resolve({ path, ms: now() - start, whole: whole(reply), head: reply.slice(0, 40) });
    });
  });
}
function judge(what, r, limit) {
  if (!r.whole) throw new Error(`${what}: ${r.path} was not answered whole: ${JSON.stringify(r.head)}`);
  if (r.ms >= limit.ms) {
    throw new Error(`${what}: ${r.path} answered after ${r.ms.toFixed(1)} ms (bound ${limit.ms} ms, ` +
      `${loadFactorText(limit.factor)})`);
  }
}

// One second of complete requests from one address, each on a connection
// closed as soon as its request is out: four threads of this process, each
// with 128 connections under way, so the operator's requests here are not
// held up by the flood's own work. They run at the lowest priority: on one
// machine the flood's clients would otherwise take the processor from the
// server they flood (whose threads run at a low priority of their own).
const floodThread = `
import { parentPort, workerData as w } from 'node:worker_threads';
import net from 'node:net';
import os from 'node:os';
os.setPriority(19);  // this thread only: the clients yield to the server on a shared machine
const now = () => Number(process.hrtime.bigint()) / 1e6;
const c = { opened: 0, failed: 0, start: now() };
const end = c.start + w.ms;
let running = 0;
const next = () => {
  if (now() >= end) {
    if (--running === 0) parentPort.postMessage({ ...c, ended: now() });
    return;
  }
  ++c.opened;
  const s = net.connect({ port: w.port, host: '127.0.0.1', localAddress: w.localAddress },
    () => s.end(w.request, () => s.destroy()));
  s.setTimeout(w.timeoutMs, () => s.destroy());
  s.on('error', () => ++c.failed);
  s.on('close', () => setImmediate(next));
};
for (let i = 0; i < 128; ++i) {
  ++running;
  next();
}`;
async function flood(localAddress, ms) {
  const parts = await Promise.all(Array.from({ length: 4 }, () => new Promise((resolve, reject) => {
    const t = new Worker(floodThread, { eval: true, workerData: { port, localAddress, ms,
      request: request('/json-1/'), timeoutMs: 5000 * slowdown } });
    t.on('message', resolve);
    t.on('error', reject);
  })));
  return {
    opened: parts.reduce((n, p) => n + p.opened, 0),
    failed: parts.reduce((n, p) => n + p.failed, 0),
    start: Math.min(...parts.map((p) => p.start)),
    ended: Math.max(...parts.map((p) => p.ended)),
  };
}

// The floods told so far and the ends told.
function floodCounts() {
  const lines = floodLines();
  return {
    starts: lines.filter((l) => !l.includes('more times') && /more requests (from|than it can hold)/.test(l)).length,
    ends: lines.filter((l) => l.includes('has ended')).length,
  };
}

// Waits for the program's descriptors to come back to what they were, then
// for the end of every flood told on the log (10 s after the last closed
// request): a phase that closed requests (on a slow machine the churn's
// addresses can) has its flood told and ended before the next begins.
async function settle(what, fds) {
  const guard = now() + 60000 * slowdown;
  const open = () => { const c = floodCounts(); return c.ends < c.starts; };
  while (open() && now() < guard) await sleep(200);
  // Counted after the flood's end: without a sound card the sound library is
  // started again every few seconds and holds descriptors of its own while
  // it starts (seconds under a sanitizer).
  while (descriptors() > fds && now() < guard) await sleep(100);
  console.log(`${what}: afterwards ${state()}`);
  if (descriptors() > fds) throw new Error(`${what}: ${descriptors() - fds} descriptors left behind`);
}

await probe(probes[0]);
await sleep(300);
const startFds = descriptors();
console.log(`at the start: ${state()}`);

// 1. A flood from 127.0.0.2; the operator asks meanwhile and right after.
{
  const flooding = flood('127.0.0.2', 1000);
  let done = null;
  flooding.then((f) => { done = f; });
  let slowest = { ms: 0 }, count = 0, peakFds = 0;
  while (!done) {
    const r = await probe(probes[count % 2]);
    judge('during the flood from 127.0.0.2', r, bound(1000));
    if (r.ms > slowest.ms) slowest = r;
    ++count;
    peakFds = Math.max(peakFds, descriptors());
  }
  const after = await probe(probes[0], '127.0.0.1', done.ended);
  judge('after the flood from 127.0.0.2', after, bound(1000));
  const seconds = (done.ended - done.start) / 1000;
  console.log(`1. ${done.opened} complete requests from 127.0.0.2 in ${seconds.toFixed(2)} s ` +
    `(${(done.opened / seconds).toFixed(0)}/s, ${done.failed} failed to connect): the operator's ${count} requests ` +
    `meanwhile answered, slowest ${slowest.ms.toFixed(1)} ms (${slowest.path}); "/" asked at the flood's end ` +
    `answered ${after.ms.toFixed(1)} ms after it; at most ${peakFds} descriptors seen`);
  await settle('1. the flood from 127.0.0.2', startFds);
}

// 2. The same flood from the operator's own address: its next request.
{
  const done = await flood('127.0.0.1', 1000);
  const next = await probe(probes[0], '127.0.0.1', done.ended);
  judge('after its own flood', next, bound(2000));
  const seconds = (done.ended - done.start) / 1000;
  console.log(`2. ${done.opened} complete requests from 127.0.0.1 itself in ${seconds.toFixed(2)} s ` +
    `(${(done.opened / seconds).toFixed(0)}/s, ${done.failed} failed to connect): its next request, "/", ` +
    `answered ${next.ms.toFixed(1)} ms after the flood's end`);
  await settle('2. the flood from 127.0.0.1', startFds);
}

// 3. 200 addresses churn half-sent heads ended by an ordinary close, while a
// head in two parts comes from 127.0.0.1.
{
  const c = { opened: 0, running: true, sockets: new Set() };
  const open = (i) => {
    if (!c.running) return;
    ++c.opened;
    const s = net.connect({ port, host: '127.0.0.1', localAddress: `127.0.1.${i + 1}` }, () => {
      s.write('GET /json-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n');
      s.timer = setTimeout(() => s.destroy(), 1 + Math.floor(Math.random() * 1000));
    });
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(s.timer);
      c.sockets.delete(s);
      setImmediate(() => open(i));
    });
    c.sockets.add(s);
  };
  for (let i = 0; i < 200; ++i) open(i);
  const split = () => new Promise((resolve) => {
    const chunks = [];
    let second = 0;
    const s = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () => {
      s.write('GET /json-1/ HTTP/1.0\r\n');
      setTimeout(() => { second = now(); s.write('Host: 127.0.0.1\r\n\r\n'); }, 50);
    });
    s.setTimeout(10000 * slowdown, () => s.destroy());
    s.on('data', (d) => chunks.push(d));
    s.on('error', () => {});
    s.on('close', () => resolve({ path: 'a head in two parts', ms: second ? now() - second : Infinity,
      whole: probes[1][1](Buffer.concat(chunks).toString('latin1')), head: Buffer.concat(chunks).toString('latin1').slice(0, 40) }));
  });
  const start = now();
  await sleep(1000);
  let slowest = 0, answered = 0, peakFds = 0;
  for (let i = 0; i < 50; ++i) {
    const t0 = now();
    const r = await split();
    judge('while 200 addresses churned FIN-closed half heads', r, bound(1000));
    ++answered;
    slowest = Math.max(slowest, r.ms);
    peakFds = Math.max(peakFds, descriptors());
    await sleep(Math.max(0, 360 - (now() - t0)));
  }
  const seconds = (now() - start) / 1000;
  c.running = false;
  for (const s of c.sockets) s.destroy();
  console.log(`3. 127.0.1.1-127.0.1.200 churned half-sent heads closed by FIN (${c.opened} connections in ` +
    `${seconds.toFixed(1)} s, ${(c.opened / seconds).toFixed(0)}/s): ${answered} of 50 heads in two parts answered, ` +
    `slowest ${slowest.toFixed(1)} ms after the second part; at most ${peakFds} descriptors seen`);
  await settle('3. the churn', startFds);
}

// 4. 2,000 half-sent heads ended with SHUT_WR, opened at once by four
// threads: each is served from what it sent, or closed as its address's
// oldest; the operator is answered meanwhile.
{
  const halvesThread = `
import { parentPort, workerData as w } from 'node:worker_threads';
import net from 'node:net';
import os from 'node:os';
os.setPriority(19);  // this thread only: the clients yield to the server on a shared machine
let answered = 0, left = w.count;
for (let i = 0; i < w.count; ++i) {
  let got = '';
  const s = net.connect({ port: w.port, host: '127.0.0.1', localAddress: '127.0.0.2' }, () => s.end(w.half));
  s.setTimeout(w.timeoutMs, () => s.destroy());
  s.on('data', (d) => { got += d.toString('latin1'); });
  s.on('error', () => {});
  s.on('close', () => {
    if (got.startsWith('HTTP/1.0 200 OK')) ++answered;
    if (--left === 0) parentPort.postMessage(answered);
  });
}`;
  let settled = false;
  const all = Promise.all(Array.from({ length: 4 }, () => new Promise((resolve, reject) => {
    const t = new Worker(halvesThread, { eval: true, workerData: { port, count: 500,
      half: 'GET /json-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n', timeoutMs: 30000 * slowdown } });
    t.on('message', resolve);
    t.on('error', reject);
  }))).then((parts) => { settled = true; return parts.reduce((n, a) => n + a, 0); });
  let slowest = { ms: 0 }, count = 0;
  const started = now();
  while (!settled && now() - started < 5000) {
    const r = await probe(probes[count % 2]);
    judge('among 2,000 SHUT_WR half heads', r, bound(1000));
    if (r.ms > slowest.ms) slowest = r;
    ++count;
  }
  const answered = await all;
  console.log(`4. 2,000 half-sent heads from 127.0.0.2 ended with SHUT_WR: ${answered} answered, ` +
    `${2000 - answered} closed as their address's oldest; the operator's ${count} requests meanwhile answered, ` +
    `slowest ${slowest.ms.toFixed(1)} ms (${slowest.path})`);
  await settle('4. the SHUT_WR half heads', startFds);
}

console.log(`the operator's busy answers, each asked again within its bound: ${busyAnswers}; the bounds times ` +
  `the slowdown ${slowdown} and at most the ${loadFactorText(widest)}`);

// The flood told once when it starts and once when it ends, a summary between.
const lines = floodLines();
console.log('the log:\n  ' + lines.map((l) => l.slice(0, 240)).join('\n  '));
const { starts, ends } = floodCounts();
if (starts !== ends || starts < 2) throw new Error(`the floods were told ${starts} times and ended ${ends} times`);
JS
cat "$work/result.txt"

stop_program_and_pass
