#!/usr/bin/env bash
# What the program holds of replies nobody takes is bounded in bytes: against
# a running encoder whose message board is full (100 destination rows on
# without an address give it 64 entries), 60 clients ($UNREAD_CLIENTS),
# spread evenly over the addresses 127.0.2.1 on (6 of them, or
# $UNREAD_ADDRESSES; 250 to each of 127.0.2, 127.0.3 and 127.0.4), each ask
# twice for "/update-1/" naming the board 2,300 times (about 10 MB a reply,
# 20 MB a client) and never read: as plain requests, as the frame of a
# WebSocket each ($UNREAD_KIND=websocket), or every other client so
# (mixed). Meanwhile a writer on 127.0.0.1 writes a
# destination's port through "/json-1/" every 250 ms, a different row each
# time. The program's resident memory may grow by no more than the reply
# sender's bound (64 MB) and the crowd's heads (about 4 MB) beside what it
# had once the same crowd had been served and had read its replies whole;
# every write is answered and applied, and is in the settings file once the
# program has stopped.
# Prints the replies' size, the memory before, at its highest and after, and
# the writer's first, median and slowest answer (how long a write may take
# beside the crowd is bench/unread_replies's to judge, not a test's).
# Bounded: twice the clients' connections (a tenth under a sanitizer, where
# the memory is not judged), 60 writes.
set -u
build="${1:?usage: unread_replies_memory_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
{
  printf '[Orbeck Kovalink Vorored]\r\n'
  for row in $(seq 0 99); do printf 'Orbeck Kovalink Enabled %d=1\r\n' "$row"; done
  printf '[Web interface]\r\nPort=%s\r\nWhitelist=127.0.2.0/23,127.0.4.0/24\r\n' "$port"
} > "$ini"
writes=60

start_program

PORT="$port" PROGRAM="$pid" BOARD_ID="$(element_id ID_ORBECK_KOEK_ERRORS)" PORT_ID="$(element_id PARAM_KVLK_Port_0)" \
  WRITES="$writes" SANITIZER="$sanitizer" ADDRESSES="${UNREAD_ADDRESSES:-6}" CLIENTS="${UNREAD_CLIENTS:-60}" \
  KIND="${UNREAD_KIND:-plain}" \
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
const CLIENTS = Math.ceil(Number(process.env.CLIENTS) / (process.env.SANITIZER ? 10 : 1));
const ADDRESSES = Math.min(Number(process.env.ADDRESSES), CLIENTS);
const EACH = 2;
const KIND = process.env.KIND;
if (!['plain', 'websocket', 'mixed'].includes(KIND)) throw new Error(`no such kind of crowd: ${KIND}`);
const kindOf = (c) => (KIND === 'mixed' ? (c % 2 ? 'websocket' : 'plain') : KIND);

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
// A client's frame of text, masked.
const textFrame = (text) => {
  const payload = Buffer.from(text, 'latin1');
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x81, 0x80 | n])
    : n < 65536 ? Buffer.from([0x81, 0x80 | 126, n >> 8, n & 0xFF])
      : (() => { const h = Buffer.alloc(10); h[0] = 0x81; h[1] = 0x80 | 127; h.writeBigUInt64BE(BigInt(n), 2); return h; })();
  const key = Buffer.from([0x12, 0x34, 0x56, 0x78]);
  for (let i = 0; i < n; ++i) payload[i] ^= key[i & 3];
  return Buffer.concat([head, key, payload]);
};
const upgrade = 'GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
  'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';
// Tells, fed what a WebSocket's server sends after its handshake, when a
// message has ended (its final frame arrived whole).
const messageEnd = () => {
  let head = [];
  let skip = 0;
  let fin = false;
  return (d) => {
    for (let i = 0; i < d.length;) {
      if (skip > 0) {
        const n = Math.min(skip, d.length - i);
        skip -= n;
        i += n;
        if (skip === 0 && fin) return true;
        continue;
      }
      head.push(d[i++]);
      const short = head.length >= 2 ? head[1] & 0x7F : -1;
      if (short < 0 || head.length < 2 + (short === 126 ? 2 : short === 127 ? 8 : 0)) continue;
      const b = Buffer.from(head);
      skip = short === 126 ? b.readUInt16BE(2) : short === 127 ? Number(b.readBigUInt64BE(2)) : short;
      fin = (b[0] & 0x80) !== 0;
      head = [];
      if (skip === 0 && fin) return true;
    }
    return false;
  };
};
// One connection of the crowd asking for the board, plainly or by the frame
// of a WebSocket sent once it is upgraded; onReply sees the reply's bytes.
const askBoard = (kind, localAddress, onReply) => {
  const s = net.connect({ port, host: '127.0.0.1', localAddress },
    () => s.write(kind === 'plain' ? `GET ${board} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n` : upgrade));
  let handshake = kind === 'plain' ? null : '';
  s.on('data', (d) => {
    if (handshake === null) return onReply(s, d);
    handshake += d.toString('latin1');
    const end = handshake.indexOf('\r\n\r\n');
    if (end < 0) return;
    if (!handshake.startsWith('HTTP/1.1 101')) return s.destroy();  // a loaded machine may answer busy
    handshake = null;
    s.write(textFrame(board));
  });
  s.on('error', () => {});
  return s;
};

// The crowd below once, reading its replies whole: the memory measured
// before holds what serving it takes besides the replies it leaves unread
// (its heads on their way, every worker's buffers).
const crowdAddress = (c) => {
  const a = c % ADDRESSES;
  return `127.0.${2 + Math.floor(a / 250)}.${1 + (a % 250)}`;
};
const readWhole = (kind, localAddress) => new Promise((resolve) => {
  const ended = messageEnd();
  const s = askBoard(kind, localAddress, (socket, d) => { if (kind === 'websocket' && ended(d)) socket.destroy(); });
  s.setTimeout(60000 * slowdown, () => s.destroy());
  s.on('close', resolve);
});
// (A loaded machine may answer some of them busy: they warm nothing, and no
// more is asked of them.)
await Promise.all(Array.from({ length: CLIENTS * EACH }, (_, i) => readWhole(kindOf(i >> 1), crowdAddress(i >> 1))));
await sleep(500);
const before = rssKb();

// The clients that never read: each connection's bytes stay unread.
const stalled = [];
for (let c = 0; c < CLIENTS; ++c) {
  for (let i = 0; i < EACH; ++i) {
    let begun = false;
    const s = askBoard(kindOf(c), crowdAddress(c), (socket) => { if (!begun) { begun = true; socket.pause(); } });
    if (kindOf(c) === 'plain') s.pause();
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
console.log(`${CLIENTS} ${KIND === 'mixed' ? 'plain and WebSocket' : KIND === 'plain' ? 'plain' : 'WebSocket'} ` +
  `clients on ${ADDRESSES} addresses, ${EACH} replies of ${(size / 1e6).toFixed(1)} MB each, ` +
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
