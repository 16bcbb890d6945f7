#!/usr/bin/env bash
# The web server's part of the stop is quick with pages open, on a loaded
# machine: against a running encoder, eight pages as the browser application
# runs them (four over WebSocket, four over HTTP, each with its own session
# asking for the spectrum, the scope and a value, the next request as soon as
# the last reply is in) and sixteen scripts' paced requests on the sessionless
# view (each asked again once answered, so they are parked in their wait most
# of the time), while the test loads every core with four busy processes of
# its own (at nice 19, started and ended by PID; KOVALINK_STOP_LOAD_NICE sets
# another nice value). Then SIGTERM: the program's log line of the web
# server's stop gives its steps' times; the whole under 1 s, no stop-bound
# report, status 0, and every page's and request's connection ended by the
# server. Prints the load at the signal, what was in flight, and the stop's
# steps. Under a sanitizer the times are printed, not judged. It runs alone
# (it takes every core).
set -u
build="${1:?usage: stop_with_pages_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

loaders=()
stop_loaders() {
  local p
  for p in "${loaders[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for p in "${loaders[@]}"; do wait "$p" 2>/dev/null; done
  loaders=()
}
trap 'stop_loaders; cleanup' EXIT

start_program

# Four busy processes per core, each its own PID.
for ((i = 0; i < 4 * $(nproc); ++i)); do
  nice -n "${KOVALINK_STOP_LOAD_NICE:-19}" bash -c 'while :; do :; done' &
  loaders+=($!)
done

PORT="$port" PROGRAM="$pid" SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the pages did not see the stop as they should"; }
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
const port = Number(process.env.PORT);
const program = Number(process.env.PROGRAM);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
// The cores this process may use, as the busy loops above count them (nproc), not the machine's.
const cores = os.availableParallelism();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
// The spectrum and the scope drawn for the page's width, and the web port's value.
const records = '10251,0,1024,400,1/10252,0,1000,700,1/525,0,0,0,1/';
let stopped = false;

// A plain request on a fresh connection: the reply as it ended.
function plain(method, path) {
  return new Promise((resolve) => {
    const chunks = [];
    const c = net.connect({ port, host: '127.0.0.1' },
      () => c.write(`${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 0\r\n\r\n`));
    c.on('data', (d) => chunks.push(d));
    c.on('error', () => {});
    c.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
  });
}

async function session() {
  const script = await plain('GET', '/objects.js?0');
  const m = /var GUI_INDEX = "(\d+)"/.exec(script);
  if (!m) throw new Error('no GUI index in /objects.js: ' + JSON.stringify(script.slice(0, 80)));
  return m[1];
}

// Each client counts its replies and says how its connection ended.
const clients = [];
function client(kind) {
  const c = { kind, replies: 0, busy: 0, inFlight: false, ended: null };
  clients.push(c);
  return c;
}

// A page over HTTP: POST "/update<GUI index>/<records>", the next once answered.
async function httpPage(gui) {
  const c = client('HTTP page');
  while (!stopped) {
    c.inFlight = true;
    const reply = await plain('POST', `/update${gui}/${records}`);
    c.inFlight = false;
    if (reply.startsWith('HTTP/1.0 200 OK')) ++c.replies;
    else if (reply.startsWith('HTTP/1.0 503')) ++c.busy;
    else c.ended = reply.length ? 'answered ' + JSON.stringify(reply.slice(0, 20)) : 'closed unanswered';
  }
}

// A script's paced request on the sessionless view, again once answered.
async function pacedScript() {
  const c = client('paced request');
  while (!stopped) {
    c.inFlight = true;
    const reply = await plain('GET', `/update-1/${records}`);
    c.inFlight = false;
    if (reply.startsWith('HTTP/1.0 200 OK')) ++c.replies;
    else if (reply.startsWith('HTTP/1.0 503')) ++c.busy;
    else c.ended = reply.length ? 'answered ' + JSON.stringify(reply.slice(0, 20)) : 'closed unanswered';
  }
}

// A page over WebSocket: one text frame per request, the next once the
// reply's frame is in; the connection stays open until the server ends it.
function webSocketPage(gui) {
  const c = client('WebSocket page');
  return new Promise((resolve) => {
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    const s = net.connect({ port, host: '127.0.0.1' }, () => s.write(
      `GET /websocket/ HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'));
    const send = () => {
      const payload = Buffer.from(`/update${gui}/${records}`);
      const head = Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff, 1, 2, 3, 4]);
      const masked = Buffer.from(payload.map((b, i) => b ^ [1, 2, 3, 4][i & 3]));
      c.inFlight = true;
      s.write(Buffer.concat([head, masked]));
    };
    s.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!buffer.toString('latin1', 0, 12).includes('101')) { c.ended = 'refused'; s.destroy(); return; }
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        send();
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f, at = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        const opcode = buffer[0] & 0x0f;
        const code = length >= 2 ? buffer.readUInt16BE(at) : -1;  // 0: the update's records follow
        buffer = buffer.subarray(at + length);
        if (opcode === 8) { c.ended = 'close frame'; continue; }
        // Busy (the request mutex not had in time, a loaded machine): the
        // page asks again, as the application does.
        if (code !== 0 && code !== 503) { c.ended = 'error ' + code; s.destroy(); return; }
        if (code === 0) ++c.replies; else ++c.busy;
        c.inFlight = false;
        if (!stopped) send();
      }
    });
    s.on('error', () => {});
    s.on('close', () => { if (!c.ended) c.ended = 'closed'; resolve(); });
  });
}

const guis = [];
for (let i = 0; i < 8; ++i) guis.push(await session());
const running = [
  ...guis.slice(0, 4).map((g) => webSocketPage(g)),
  ...guis.slice(4).map((g) => httpPage(g)),
  ...Array.from({ length: 16 }, () => pacedScript()),
];
// Every page and script has had replies: they are under way. A WebSocket
// page whose connection ended before the signal never will be.
const guard = now() + 60000 * slowdown;
const pageEnded = () => clients.some((c) => c.kind === 'WebSocket page' && c.ended);
while (clients.some((c) => c.replies < 3) && !pageEnded() && now() < guard) await sleep(50);
if (clients.some((c) => c.replies < 3)) {
  throw new Error('not every client was answered: ' +
    clients.map((c) => `${c.kind} ${c.replies}${c.busy ? ' busy ' + c.busy : ''}${c.ended ? ' (' + c.ended + ')' : ''}`)
      .join(', '));
}
await sleep(500);

const runnable = Number(fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[3].split('/')[0]);
const inFlight = (kind) => clients.filter((c) => c.kind === kind && c.inFlight).length;
const paced = inFlight('paced request'), httpPages = inFlight('HTTP page');
const signalled = now();
process.kill(program, 'SIGTERM');
stopped = true;
// Each client sees its connection end.
const ends = Promise.all(running);
const endGuard = new Promise((r) => setTimeout(r, 30000 * slowdown, 'guard').unref());
if (await Promise.race([ends, endGuard]) === 'guard') throw new Error('a connection was never ended by the server');
console.log(`at SIGTERM: ${runnable} tasks runnable on ${cores} cores ` +
  `(${(runnable / cores).toFixed(1)} per core); ${paced} of 16 paced requests and ` +
  `${httpPages} of 4 HTTP pages' requests out; every connection ended by ${(now() - signalled).toFixed(0)} ms ` +
  `after the signal (${clients.reduce((n, c) => n + c.replies, 0)} replies before it, ` +
  `${clients.reduce((n, c) => n + c.busy, 0)} busy answers)`);
if (runnable < 4 * cores) throw new Error('the machine was not loaded: ' + runnable + ' runnable');
JS
cat "$work/result.txt"

wait "$pid"
rc=$?
pid=""
stop_loaders
[ "$rc" -eq 0 ] || fail "exit status $rc"
log="$(cat "$home"/Kovalink_Encoder.log/kovalink_*.log)"
bound_report="$({ echo "$log"; cat "$home/err.txt"; } | grep -o 'The stop did not finish within.*' | head -n 1)"
line="$(grep -o 'Web interface stopped in .*' <<< "$log" | tail -n 1)"
# The bounds are the plain build's. A sanitizer's build is several times
# slower at every step while the program's stop bound stays 4 s, and on a
# machine whose every core is taken its stop runs past it (freeing memory
# alone took seconds under ThreadSanitizer at 18 runnable tasks per core):
# there the times are told, not judged, and the run judges the races, the
# end of every connection and the exit status.
if [ -n "$sanitizer" ]; then
  [ -n "$bound_report" ] && echo "under $sanitizer: $bound_report"
  [ -n "$line" ] && echo "$line"
  echo "PASS"
  exit 0
fi
[ -z "$bound_report" ] || fail "the stop ran into its bound: $bound_report"
[ -n "$line" ] || fail "no line of the web server's stop in the log"
echo "$line"
ms="$(sed -n 's/^Web interface stopped in \([0-9.]*\) ms.*/\1/p' <<< "$line")"
awk -v ms="$ms" 'BEGIN { exit !(ms < 1000) }' || fail "the web server's part of the stop took $ms ms (bound 1000 ms)"
echo "PASS"
