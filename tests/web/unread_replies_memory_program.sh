#!/usr/bin/env bash
# What the program holds of replies nobody takes is bounded in bytes: against
# a running encoder whose message board is full (100 destination rows on
# without an address give it 64 entries), 60 clients, spread evenly over the
# addresses 127.0.2.1 on (6 of them, or $UNREAD_ADDRESSES), each ask twice
# for "/update-1/" naming the board 2,300 times (about 10 MB a reply, 20 MB a
# client) and never read. Meanwhile a writer on 127.0.0.1 writes a
# destination's port through "/json-1/" every 250 ms, a different row each
# time. The program's resident memory may grow by no more than the reply
# sender's bound (64 MB) and the crowd's heads (about 4 MB) beside what it
# had once the same crowd had been served and had read its replies whole;
# every write is answered and applied, and is in the settings file once the
# program has stopped.
# Prints the replies' size, the memory before, at its highest and after, and
# the writer's first, median and slowest answer (how long a write may take
# beside the crowd is bench/unread_replies's to judge, not a test's).
# Bounded: 120 connections (a tenth under a sanitizer, where the memory is not
# judged), 60 writes.
set -u
build="${1:?usage: unread_replies_memory_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
{
  printf '[Orbeck Kovalink Vorored]\r\n'
  for row in $(seq 0 99); do printf 'Orbeck Kovalink Enabled %d=1\r\n' "$row"; done
  printf '[Web interface]\r\nPort=%s\r\nWhitelist=127.0.2.0/24\r\n' "$port"
} > "$ini"
writes=60

start_program

PORT="$port" PROGRAM="$pid" BOARD_ID="$(element_id ID_ORBECK_KOEK_ERRORS)" PORT_ID="$(element_id PARAM_KVLK_Port_0)" \
  WRITES="$writes" SANITIZER="$sanitizer" ADDRESSES="${UNREAD_ADDRESSES:-6}" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the unread replies were not bounded, or a write was not applied"; }
import fs from 'node:fs';
import net from 'node:net';
const port = Number(process.env.PORT);
const program = process.env.PROGRAM;
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const rssKb = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${program}/status`, 'utf8'))[1]);
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
const BOUND_KB = 64 * 1024;
// A sanitizer's build writes each reply many times slower, and its memory
// is not judged: a tenth of the crowd there.
const CLIENTS = process.env.SANITIZER ? 6 : 60;
const ADDRESSES = Math.min(Number(process.env.ADDRESSES), CLIENTS);
const EACH = 2;

const board = '/update-1/' + `${process.env.BOARD_ID},0,0,0,1/`.repeat(2300);
// Beside the replies it keeps, the program holds the crowd's requests while
// they wait (their heads, in the room the listener bounds apart): the memory
// may grow by the bound and those.
const ALLOWED_KB = BOUND_KB + (CLIENTS * EACH * board.length) / 1024;
// One request on a fresh connection: the whole reply and how long it took.
const ask = (path) => new Promise((resolve) => {
  const chunks = [];
  const start = now();
  const s = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' },
    () => s.write(`GET ${path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`));
  s.setTimeout(60000 * slowdown, () => s.destroy());
  s.on('data', (d) => chunks.push(d));
  s.on('error', () => {});
  s.on('close', () => resolve({ reply: Buffer.concat(chunks), ms: now() - start }));
});

// The board fills as the rows are refused.
let size = 0;
for (const guard = now() + 30000 * slowdown; now() < guard; await sleep(200)) {
  size = (await ask(board)).reply.length;
  if (size > 9e6) break;
}
if (size <= 9e6) throw new Error(`the board's reply is only ${size} bytes`);
// The crowd below once, reading its replies whole: the memory measured
// before holds what serving it takes besides the replies it leaves unread
// (its heads on their way, every worker's buffers).
const crowdAddress = (c) => `127.0.2.${1 + (c % ADDRESSES)}`;
const readWhole = (localAddress) => new Promise((resolve) => {
  const s = net.connect({ port, host: '127.0.0.1', localAddress },
    () => s.write(`GET ${board} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`));
  s.setTimeout(60000 * slowdown, () => s.destroy());
  s.on('data', () => {});
  s.on('error', () => {});
  s.on('close', resolve);
});
// (A loaded machine may answer some of them busy: they warm nothing, and no
// more is asked of them.)
await Promise.all(Array.from({ length: CLIENTS * EACH }, (_, i) => readWhole(crowdAddress(i >> 1))));
await sleep(500);
const before = rssKb();

// The clients that never read: each connection's bytes stay unread.
const stalled = [];
for (let c = 0; c < CLIENTS; ++c) {
  for (let i = 0; i < EACH; ++i) {
    const s = net.connect({ port, host: '127.0.0.1', localAddress: crowdAddress(c) },
      () => s.write(`GET ${board} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`));
    s.pause();
    s.on('error', () => {});
    stalled.push(s);
  }
}
let highest = before;
const sampler = setInterval(() => { highest = Math.max(highest, rssKb()); }, 20);

// The writer: a different row's port each time, as the operator would, and
// asked again while the program answers that it is busy (it waited out the
// request mutex, which a sanitizer's build makes happen), as the page does:
// the time from its first sending.
const writes = [];
for (let i = 0; i < Number(process.env.WRITES); ++i) {
  const t0 = now();
  const value = 41000 + i;
  let text = '';
  do {
    if (text) await sleep(250);
    text = (await ask('/json-1/' + encodeURIComponent(`{"${Number(process.env.PORT_ID) + i}":{"new_value":"${value}"}}`)))
      .reply.toString('latin1');
  } while (text.startsWith('HTTP/1.0 503') && now() - t0 < 60000 * slowdown);
  writes.push({ ms: now() - t0, row: i, applied: text.startsWith('HTTP/1.0 200 OK') && text.includes(`"value": "${value}"`) });
  await sleep(Math.max(0, 250 - (now() - t0)));
}
clearInterval(sampler);
highest = Math.max(highest, rssKb());
for (const s of stalled) s.destroy();
await sleep(1000);
const after = rssKb();
const times = writes.map((w) => w.ms).sort((a, b) => a - b);
console.log(`${CLIENTS} clients on ${ADDRESSES} addresses, ${EACH} replies of ${(size / 1e6).toFixed(1)} MB each, ` +
  `never read: resident memory ${mb(before)} before, at most ${mb(highest)} (grown by ${mb(highest - before)}, ` +
  `bound ${mb(BOUND_KB)}, with the crowd's heads ${mb(ALLOWED_KB)}), ${mb(after)} once they left`);
console.log(`writer: ${writes.filter((w) => w.applied).length} of ${writes.length} writes applied; first ` +
  `${writes[0].ms.toFixed(1)} ms, median ${times[times.length >> 1].toFixed(1)} ms, slowest ` +
  `${times[times.length - 1].toFixed(1)} ms`);
const failed = writes.filter((w) => !w.applied);
if (failed.length) throw new Error(`${failed.length} writes not applied (rows ${failed.map((w) => w.row).join(', ')})`);
// A sanitizer's shadow memory and quarantine count in its process's memory.
if (!process.env.SANITIZER && highest - before > ALLOWED_KB) {
  throw new Error(`the program grew by ${mb(highest - before)}, more than the bound and the crowd's heads`);
}
JS
cat "$work/result.txt"

stop_program
for row in $(seq 0 $((writes - 1))); do
  grep -qF "Orbeck Kovalink Port $row=$((41000 + row))"$'\r' "$ini" || fail "the write of row $row is not in the settings file"
done
echo "PASS"
