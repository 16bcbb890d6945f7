#!/usr/bin/env bash
# A request head that comes in two parts is served while other admitted
# addresses churn half-sent heads, against a running encoder whose allow-list
# admits 127.0.0.2 and 127.0.1.0/24 beside 127.0.0.1. First, for 20 s, a
# client on 127.0.0.2 holds 200 half-sent heads and opens a new one as soon
# as one is closed. Then, for 20 s, each of the 200 addresses 127.0.1.1 to
# 127.0.1.200 churns one half-sent head: it gives its head up (resets the
# connection) after up to a second and opens another at once. Meanwhile a client on 127.0.0.1 sends
# "/json-1/" with its head in two parts 50 ms apart, 50 times in each phase.
# Every one must be answered whole within a second of its second part (times
# the machine's load and the sanitizer's slowdown). The listener holds waiting
# heads by the thousand, bounded by memory: in neither phase may it drop a
# head to make room. Prints each churn's connection count and rate, the heads
# the server closed and the slowest answer.
# Bounded: 2 x 20 s of churn, 201 connections open at once.
set -u
build="${1:?usage: split_heads_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\nWhitelist=127.0.0.2,127.0.1.0/24\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "a split head was not served"; }
import net from 'node:net';
const { machineLoadFactor, loadFactorText } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const churnMs = 20000;
const tries = 50;

// A churn of half-sent heads: open(i) is called for each of count places at
// the start, and again whenever its connection closes, until it stops. A head
// gives itself up (resets its connection) after giveUpMs(), never when that
// is 0; a close that this side did not make is the server's: at the head
// time-out (10 s), or before it to make room.
function churn(count, localAddress, giveUpMs) {
  const c = { opened: 0, closedByServer: 0, timedOut: 0, unconnected: 0, denied: 0, running: true, sockets: new Set() };
  const open = (i) => {
    if (!c.running) return;
    ++c.opened;
    let reply = '';
    let givenUp = false;
    let connectedAt = 0;
    // The server's time-out runs from its accept, which is never before this:
    // a loaded client's connect callback may come well after it.
    const openedAt = Date.now();
    const s = net.connect({ port, host: '127.0.0.1', localAddress: localAddress(i) }, () => {
      connectedAt = Date.now();
      s.write('GET /json-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n');
    });
    const ms = giveUpMs();
    const timer = ms > 0 ? setTimeout(() => { givenUp = true; s.resetAndDestroy(); }, ms) : null;
    s.on('data', (d) => { reply += d.toString('latin1'); });
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      c.sockets.delete(s);
      if (reply.startsWith('HTTP/1.0 403')) ++c.denied;
      if (givenUp || !c.running) {
        // this side's own end
      } else if (!connectedAt) {
        ++c.unconnected;
      } else if (Date.now() - openedAt >= 9500) {
        ++c.timedOut;
      } else {
        ++c.closedByServer;
      }
      setImmediate(() => open(i));
    });
    c.sockets.add(s);
  };
  for (let i = 0; i < count; ++i) open(i);
  // Reset, so no head left becomes a request (a client that ends its side is
  // served from what it sent).
  c.stop = () => {
    c.running = false;
    for (const s of c.sockets) s.resetAndDestroy();
  };
  return c;
}

// One request whose head comes in two parts gapMs apart: the time from its
// second part until its whole reply has arrived.
function split(gapMs) {
  return new Promise((resolve) => {
    const chunks = [];
    let second = 0;
    const c = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () => {
      c.write('GET /json-1/ HTTP/1.0\r\n');
      setTimeout(() => { second = process.hrtime.bigint(); c.write('Host: 127.0.0.1\r\n\r\n'); }, gapMs);
    });
    c.setTimeout(10000 * slowdown, () => c.destroy());
    c.on('data', (d) => chunks.push(d));
    c.on('error', () => {});
    c.on('close', () => {
      const reply = Buffer.concat(chunks).toString('latin1');
      const whole = /^HTTP\/1\.0 200 OK\r\nContent-Type: application\/json[^]*\r\n\r\n\{  \}\n$/.test(reply);
      resolve({ whole, ms: second ? Number(process.hrtime.bigint() - second) / 1e6 : -1, head: reply.slice(0, 40) });
    });
  });
}

async function phase(what, c) {
  const start = Date.now();
  await sleep(1000);
  let slowest = 0;
  let busiest = machineLoadFactor();
  const failures = [];
  const spacing = (churnMs - 2000) / tries;
  for (let i = 0; i < tries; ++i) {
    const t0 = Date.now();
    const r = await split(50);
    busiest = Math.max(busiest, machineLoadFactor());
    if (!r.whole || r.ms < 0) failures.push(`#${i}: ${JSON.stringify(r.head)}`);
    else slowest = Math.max(slowest, r.ms);
    await sleep(Math.max(0, spacing - (Date.now() - t0)));
  }
  const seconds = (Date.now() - start) / 1000;
  const { closedByServer, timedOut, unconnected } = c;
  c.stop();
  const limitMs = 1000 * slowdown * busiest;
  console.log(`${tries} heads in two parts 50 ms apart while ${what} (${c.opened} connections in ` +
    `${seconds.toFixed(1)} s, ${(c.opened / seconds).toFixed(0)}/s; the server closed ${closedByServer} to make room, ` +
    `${timedOut} at the head time-out; ${unconnected} did not connect): ` +
    `${tries - failures.length} answered, slowest ${slowest.toFixed(1)} ms after the second part; bound ${limitMs} ms, ` +
    loadFactorText(busiest));
  if (c.denied) throw new Error(`${what}: denied ${c.denied} times: the allow-list does not admit it`);
  if (failures.length) throw new Error(`${failures.length} not answered: ${failures.slice(0, 5).join(' | ')}`);
  if (slowest >= limitMs) throw new Error(`an answer came ${slowest.toFixed(1)} ms after the second part (bound ${limitMs} ms)`);
  if (closedByServer) throw new Error(`${what}: the server closed ${closedByServer} heads to make room`);
}

await phase('127.0.0.2 held 200 half-sent heads', churn(200, () => '127.0.0.2', () => 0));
await sleep(500);
await phase('127.0.1.1-127.0.1.200 churned one half-sent head each',
  churn(200, (i) => `127.0.1.${i + 1}`, () => 1 + Math.floor(Math.random() * 1000)));
JS
cat "$work/result.txt"

stop_program_and_pass
