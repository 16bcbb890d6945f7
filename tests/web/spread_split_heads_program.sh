#!/usr/bin/env bash
# A flood spread one half-sent head per address over more addresses than the
# program can hold does not close the operator's head sent in two parts:
# against a running encoder whose allow-list admits 127.0.1.0/24 and
# 127.0.2.0/24 and whose file handles are cut (by prlimit, once it runs) to a
# hard limit of 256, the 300 addresses 127.0.1.1 to 127.0.1.250 and 127.0.2.1
# to 127.0.2.50 each keep one idle half-sent head open, opened again at once
# when the server closes it. Once the log tells that the listener is out of
# handles, the operator on 127.0.0.1 sends "/json-1/" 16 times with its head
# in two parts, 200 ms and 1 s apart in turn, and writes a setting so once
# halfway: every request is answered whole within a second of its second
# part (times the sanitizer's slowdown and the machine's load, that capped at
# 6), and the setting is in the settings file once the program has stopped.
# Prints the flood's connections and the answers' times.
# The program reads the JACK device of a dummy server of this script's own
# (without a card the sound library's start, out of handles too, would end
# itself inside the library; a restart fails the test, named as such).
# Bounded: 300 connections at once, 16 requests after the flood is in place.
set -u
build="${1:?usage: spread_split_heads_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v prlimit > /dev/null || { echo "FAIL: prlimit is not installed (util-linux)"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/../audio/jack_server.bash" spread_split_heads
trap 'stop_jack; cleanup' EXIT
fail_files=("$jackd_log")

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\nWhitelist=127.0.1.0/24,127.0.2.0/24\r\n' \
  "$port" > "$ini"
export JACK_DEFAULT_SERVER="$server"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

start_program
for i in $(seq 1 $((300 * slowdown))); do
  log | grep -q "Successfully opened sound card" && break
  sleep 0.1
done
log | grep -q "Successfully opened sound card" || fail "the sound card did not open within $((30 * slowdown)) s"
prlimit --pid "$pid" --nofile=256:256 || fail "prlimit could not set the program's file handles"

PORT="$port" PROGRAM="$pid" LOGS="$home/Kovalink_Encoder.log" DELAY_ID="$(element_id PARAM_KVLK_RedundancyPacketDelay)" \
  SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the operator's split head was not served"; }
import fs from 'node:fs';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
const { machineLoadFactor } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const program = process.env.PROGRAM;
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const descriptors = () => { try { return fs.readdirSync(`/proc/${program}/fd`).length; } catch { return 0; } };
const logText = () => fs.readdirSync(process.env.LOGS).filter((f) => f.endsWith('.log'))
  .map((f) => fs.readFileSync(`${process.env.LOGS}/${f}`, 'utf8')).join('');

// Four threads of 75 addresses, one idle half-sent head each, at the lowest
// priority (the clients yield to the server on a shared machine).
const floodThread = `
import { workerData as w } from 'node:worker_threads';
import net from 'node:net';
import os from 'node:os';
os.setPriority(19);
const opened = new Int32Array(w.opened);
const open = (address) => {
  Atomics.add(opened, 0, 1);
  let connected = false;
  const s = net.connect({ port: w.port, host: '127.0.0.1', localAddress: address }, () => {
    connected = true;
    s.write('GET /json-1/ HTTP/1.0\\r\\nHost: 127.0.0.1\\r\\n');
  });
  s.resume();
  s.on('error', () => {});
  s.on('close', () => {
    if (connected) setImmediate(() => open(address)); else setTimeout(() => open(address), 10);
  });
};
for (const a of w.addresses) open(a);
`;
const addresses = Array.from({ length: 300 }, (_, i) => (i < 250 ? `127.0.1.${i + 1}` : `127.0.2.${i - 249}`));
const openedCount = new Int32Array(new SharedArrayBuffer(4));
const threads = [0, 1, 2, 3].map((t) => new Worker(floodThread, {
  eval: true, workerData: { port, addresses: addresses.filter((_, i) => i % 4 === t), opened: openedCount.buffer },
}));

const outOfHandles = () => /more requests than it can hold[^\n]*out of file handles/.test(logText());
const guard = now() + 30000 * slowdown;
while (!outOfHandles() && now() < guard) await sleep(100);
const told = outOfHandles();
const heldFds = descriptors();

// One request from 127.0.0.1, its head in two parts gapMs apart: whether it
// was answered whole, whether it shows the setting written, and the time
// from its second part to the end of its answer. The socket's time-out is a
// hang guard, not a judgement.
const askSplit = (path, gapMs) => new Promise((resolve) => {
  const chunks = [];
  let second = 0;
  let closedEarly = false;
  const s = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () => {
    s.write(`GET ${path} HTTP/1.0\r\n`);
    setTimeout(() => {
      if (s.destroyed) { closedEarly = true; return; }
      second = now();
      s.write('Host: 127.0.0.1\r\n\r\n');
    }, gapMs);
  });
  s.setTimeout(30000 * slowdown, () => s.destroy());
  s.on('data', (d) => chunks.push(d));
  s.on('error', () => {});
  s.on('close', () => {
    const reply = Buffer.concat(chunks).toString('latin1');
    resolve({
      gapMs, closedEarly: closedEarly || second === 0, ms: second ? now() - second : NaN,
      whole: /^HTTP\/1\.0 200 OK\r\n[^]*\r\n\r\n\{/.test(reply), applied: /"value": "33"/.test(reply),
      head: reply.slice(0, 40),
    });
  });
});

const ANSWER_MS = 1000;
const LOAD_CAP = 6;
const REQUESTS = 16;
const sanitizerFactor = Number(process.env.KOVALINK_SANITIZER_FACTOR || 1);
let loadFactor = Math.max(1, slowdown / sanitizerFactor, machineLoadFactor());
const sampler = setInterval(() => { loadFactor = Math.max(loadFactor, machineLoadFactor()); }, 250);
const write = `/json-1/%7B%22${process.env.DELAY_ID}%22%3A%7B%22new_value%22%3A%2233%22%7D%7D`;
const results = [];
if (told) {
  for (let i = 0; i < REQUESTS; ++i) {
    results.push(await askSplit(i === REQUESTS / 2 ? write : '/json-1/', i % 2 ? 1000 : 200));
  }
}
clearInterval(sampler);
loadFactor = Math.max(loadFactor, machineLoadFactor());
const peakFds = Math.max(heldFds, descriptors());
await Promise.all(threads.map((t) => t.terminate()));
const opened = Atomics.load(openedCount, 0);

const bound = ANSWER_MS * sanitizerFactor * Math.min(loadFactor, LOAD_CAP);
const closed = results.filter((r) => r.closedEarly);
const failures = results.filter((r) => !r.whole);
const times = results.filter((r) => r.whole).map((r) => r.ms).sort((a, b) => a - b);
const ms = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
console.log(`flood: 300 addresses, ${opened} connections opened; the program held ${heldFds} descriptors ` +
  `once out of handles (at most ${peakFds} seen, its limit 256)`);
console.log(`operator: ${results.length - failures.length} of ${results.length} heads in two parts answered whole ` +
  `(${closed.length} closed before their second part); from the second part: first ${ms(results.length ? results[0].ms : NaN)} ms, ` +
  `median ${ms(times[times.length >> 1])} ms, slowest ${ms(times[times.length - 1])} ms (bound ${bound} ms); ` +
  `the setting written: ${results.length > REQUESTS / 2 ? results[REQUESTS / 2].applied : 'not tried'}`);
if (!told) throw new Error('the listener never told that it was out of handles: the flood did not take them');
if (closed.length) throw new Error(`${closed.length} of ${results.length} heads closed before their second part`);
if (failures.length) throw new Error(`${failures.length} not answered whole: ${failures.slice(0, 5).map((r) => JSON.stringify(r.head)).join(' | ')}`);
if (times[times.length - 1] >= bound) throw new Error(`an answer took ${ms(times[times.length - 1])} ms after its second part`);
if (!results[REQUESTS / 2].applied) throw new Error('the setting was not written');
JS
cat "$work/result.txt"
if log | grep -q "restarts itself"; then fail "the program restarted itself during the flood"; fi

stop_program
grep -qF $'Orbeck Kovalink Redundancy packet delay=33\r' "$ini" || fail "the setting written during the flood is not in the settings file"
echo "PASS"
