#!/usr/bin/env bash
# Clients that cannot hold the others out, against a running encoder: one that
# asks for a large file and never reads it, twenty that send half a request
# head and stop, 62, 100 and 200 held half-sent heads, and a flood of 100
# connections a second from a denied address
# (127.0.0.2). Meanwhile the update request of an admitted client
# must be answered within a second, every time. Bounded: each scenario runs
# about two seconds, with a fixed number of connections.
set -u
build="${1:?usage: slow_clients_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"
truncate -s 256M "$home/big.png"  # far beyond what the socket buffers hold

start_program

PORT="$port" node - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "an admitted request waited"; }
const net = require('net');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build answers more slowly
const limitMs = 1000 * slowdown;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One admitted update request: the time until its reply has ended.
function poll() {
  return new Promise((resolve) => {
    const t0 = Date.now();
    let reply = '';
    const c = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () =>
      c.write('GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n'));
    c.setTimeout(5000 * slowdown, () => c.destroy());
    c.on('data', (d) => { reply += d.toString('latin1'); });
    c.on('close', () => resolve({ ms: Date.now() - t0, reply }));
    c.on('error', () => {});
  });
}

async function polls(count, gapMs) {
  let slowest = 0;
  for (let i = 0; i < count; ++i) {
    const { ms, reply } = await poll();
    if (!/^HTTP\/1\.0 (200|404) /.test(reply)) throw new Error('poll ' + i + ' got: ' + JSON.stringify(reply.slice(0, 80)));
    slowest = Math.max(slowest, ms);
    await sleep(gapMs);
  }
  return slowest;
}

function check(what, slowest) {
  console.log(what + ': slowest admitted update request ' + slowest + ' ms');
  if (slowest >= limitMs) throw new Error(what + ': an admitted request waited ' + slowest + ' ms');
}

(async () => {
  // A reader that takes the first piece of a large file and then never reads.
  let first = '';
  const stalled = net.connect({ port, host: '127.0.0.1' }, () => stalled.write('GET /html/big.png HTTP/1.0\r\n\r\n'));
  stalled.on('error', () => {});
  const started = new Promise((resolve) => stalled.once('data', (d) => {
    first = d.toString('latin1', 0, 15);
    stalled.pause();
    resolve();
  }));
  await Promise.race([started, sleep(3000 * slowdown)]);
  if (first !== 'HTTP/1.0 200 OK') throw new Error('the large file is not being sent: ' + first);
  check('a stalled large-file reader', await polls(10, 100));
  stalled.destroy();

  // Twenty half-sent heads.
  const halves = [];
  for (let i = 0; i < 20; ++i) {
    const h = net.connect({ port, host: '127.0.0.1' }, () => h.write('GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n'));
    h.on('error', () => {});
    halves.push(h);
  }
  await sleep(300 * slowdown);
  check('20 half-sent heads', await polls(10, 100));
  // Reset: a head whose client ends its side is served from what it sent.
  halves.forEach((h) => h.resetAndDestroy());

  // Held heads by the hundred: the listener holds them all (bounded by
  // memory, not by places), and drops none for the requests.
  for (const held of [62, 100, 200]) {
    const heads = [];
    for (let i = 0; i < held; ++i) {
      const h = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () =>
        h.write('GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n'));
      h.on('error', () => {});
      heads.push(h);
    }
    await sleep(300 * slowdown);
    check(held + ' held half-sent heads', await polls(10, 20));
    heads.forEach((h) => h.resetAndDestroy());
  }

  // 100 connections a second from a denied address, for two seconds.
  let refused = 0;
  let flooding = true;
  const flood = (async () => {
    const t0 = Date.now();
    const pending = [];
    for (let i = 0; i < 200; ++i) {
      const wait = t0 + i * 10 - Date.now();
      if (wait > 0) await sleep(wait);
      pending.push(new Promise((resolve) => {
        let reply = '';
        const c = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.2' }, () =>
          c.write('GET /update-1/ HTTP/1.0\r\n\r\n'));
        c.setTimeout(3000 * slowdown, () => c.destroy());
        c.on('data', (d) => { reply += d.toString('latin1'); });
        c.on('close', () => { if (reply.startsWith('HTTP/1.0 403 FORBIDDEN')) ++refused; resolve(); });
        c.on('error', () => {});
      }));
    }
    await Promise.all(pending);
    flooding = false;
  })();
  let slowest = 0;
  let count = 0;
  while (flooding) {
    slowest = Math.max(slowest, await polls(1, 50));
    ++count;
  }
  await flood;
  check('flood of 200 denied connections at 100/s (' + refused + ' refused, ' + count + ' polls)', slowest);
  if (refused !== 200) throw new Error('only ' + refused + ' of 200 denied connections got the 403 page');
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
cat "$work/result.txt"

stop_program_and_pass
