#!/usr/bin/env bash
# A request head that comes in two parts is served while another admitted
# address churns half-sent heads, against a running encoder whose allow-list
# admits 127.0.0.2 beside 127.0.0.1: for 20 s a client on 127.0.0.2 holds 200
# half-sent heads and opens a new one as soon as the listener drops one; a
# client on 127.0.0.1 meanwhile sends "/json-1/" with its head in two parts
# 50 ms apart, 50 times. Every one must be answered whole within a second of
# its second part (times the machine's load and the sanitizer's slowdown).
# Prints the churn's connection count and rate and the slowest answer.
# Bounded: 20 s of churn, 200 connections open at once.
set -u
build="${1:?usage: split_heads_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\nWhitelist=127.0.0.2\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "a split head was not served"; }
import net from 'node:net';
const { machineLoadFactor } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const churnMs = 20000;
const held = 200;
const tries = 50;

// The churn: 200 half-sent heads from 127.0.0.2, each reopened as soon as it closes.
let churning = true;
let opened = 0;
let dropped = 0;
let denied = 0;
function halfHead() {
  if (!churning) return;
  ++opened;
  let reply = '';
  const c = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.2' }, () =>
    c.write('GET /json-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n'));
  c.on('data', (d) => { reply += d.toString('latin1'); });
  c.on('error', () => {});
  c.on('close', () => {
    if (reply.startsWith('HTTP/1.0 403')) ++denied;
    ++dropped;
    setImmediate(halfHead);
  });
  churn.add(c);
  c.on('close', () => churn.delete(c));
}
const churn = new Set();
const churnStart = Date.now();
for (let i = 0; i < held; ++i) halfHead();
await sleep(1000);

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
const churnSeconds = (Date.now() - churnStart) / 1000;
churning = false;
for (const c of churn) c.destroy();
const limitMs = 1000 * slowdown * busiest;
console.log(`${tries} heads in two parts 50 ms apart while 127.0.0.2 churned ${held} half-sent heads ` +
  `(${opened} connections in ${churnSeconds.toFixed(1)} s, ${(opened / churnSeconds).toFixed(0)}/s, ` +
  `${dropped} dropped by the listener): ${tries - failures.length} answered, ` +
  `slowest ${slowest.toFixed(1)} ms after the second part`);
if (denied) throw new Error(`127.0.0.2 was denied ${denied} times: the allow-list does not admit it`);
if (failures.length) throw new Error(`${failures.length} not answered: ${failures.slice(0, 5).join(' | ')}`);
if (slowest >= limitMs) throw new Error(`an answer came ${slowest.toFixed(1)} ms after the second part (bound ${limitMs} ms)`);
if (dropped < held) throw new Error(`the churn never made the listener drop heads (${dropped} dropped)`);
JS
cat "$work/result.txt"

stop_program_and_pass
