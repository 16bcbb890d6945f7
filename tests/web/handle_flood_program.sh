#!/usr/bin/env bash
# A flood that holds every file handle does not shut the operator out:
# against a running encoder whose allow-list admits 127.0.1.0/24,
# 127.0.2.0/24 and 127.0.20.0/22 and whose file handles are cut (by prlimit,
# once it runs) to a
# hard limit of 256, the flood's addresses each keep idle half-sent heads
# open, far more than the program may hold, each opened again at once when
# the server closes it:
#   1. the 200 addresses 127.0.1.1 to 127.0.1.200, six each (1,200 in all);
#   2. a flood spread one head per address over the 300 addresses 127.0.1.1
#      to 127.0.1.250 and 127.0.2.1 to 127.0.2.50, the operator's heads sent
#      in two parts, 200 ms and 1 s apart in turn;
#   3. the first flood beside a whole request, whose answer is never read,
#      kept on each of the 1,000 addresses 127.0.20.1 on: each holds one as
#      the operator does, and none of the operator's is answered 503;
#   4. the first flood beside 1,200 such requests kept from 127.0.20.1
#      alone: that address's connections come back every accept cycle, and
#      the accept queue keeps moving (the operator's connection waits in it
#      behind the flood's); none of the operator's is answered 503 either;
#   5. 1,200 idle half-sent heads and 1,200 whole requests kept from the
#      same 1,000 addresses 127.0.20.1 on (one or two of each on each), the
#      operator's heads in two parts;
#   6. one idle half-sent head on each of those 1,000 addresses, the
#      operator's heads in two parts, on a loaded machine: the program, the
#      flood and the operator on the first two cores of this script's
#      affinity beside six busy loops there (started and stopped here by
#      PID). That load is the check's own, so the answers are judged by
#      what they are, not by their times.
# Once the log tells that the listener is out of handles, and the flood has
# opened each of its connections at least once, the operator on
# 127.0.0.1 (which holds no head) asks for "/json-1/" 40 times (16 with its
# heads in two parts), every 250 ms or as soon as answered, and writes a
# setting halfway: every request answered whole within a second of its start
# (of its second part) and half of them within a quarter of one (times the
# sanitizer's slowdown and, once, the machine's load, that capped at 6), no
# head closed before its second part, and the setting is in the settings
# file once the program has stopped. Prints the flood's connections, the
# program's descriptors and the answers' times.
# The program reads the JACK device of a dummy server of this script's own,
# as an encoder on air has its card open: without a card the sound library
# is started again every few seconds, and its start, out of handles too,
# ends itself inside the library (the program then restarts itself, which
# is not what this test is about). A restart fails the test, named as such.
# Bounded: 2,400 connections at once, 40 requests after the flood is in
# place (30 s for it to be, times the slowdown); an answer past the widest
# bound ends them. The program is started again for each flood.
set -u
build="${1:?usage: handle_flood_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v prlimit > /dev/null || { echo "FAIL: prlimit is not installed (util-linux)"; exit 1; }
command -v jackd > /dev/null || { echo "FAIL: jackd is not installed"; exit 1; }
source "$(dirname "$0")/../audio/jack_server.bash" handle_flood
loops=()
stop_loops() {
  local l
  for l in "${loops[@]}"; do kill "$l" 2>/dev/null; wait "$l" 2>/dev/null; done
  loops=()
}
trap 'stop_loops; stop_jack; cleanup' EXIT
fail_files=("$jackd_log")

export JACK_DEFAULT_SERVER="$server"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }

# flood <addresses> <heads each> <whole|split> [request addresses [requests each]]
# With SPREAD=<n>, n heads are spread over the request addresses instead,
# and with SPREAD_REQUESTS=1 n whole requests beside them.
flood() {
home="$work/home"
rm -rf "$home"
mkdir -p "$home"
ini="$home/Kovalink_Encoder.ini"
printf '[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=%s\r\nWhitelist=127.0.1.0/24,127.0.2.0/24,127.0.20.0/22\r\n' \
  "$port" > "$ini"

start_program
for i in $(seq 1 $((300 * slowdown))); do
  log | grep -q "Successfully opened sound card" && break
  sleep 0.1
done
log | grep -q "Successfully opened sound card" || fail "the sound card did not open within $((30 * slowdown)) s"
prlimit --pid "$pid" --nofile=256:256 || fail "prlimit could not set the program's file handles"

PORT="$port" PROGRAM="$pid" LOGS="$home/Kovalink_Encoder.log" DELAY_ID="$(element_id PARAM_KVLK_RedundancyPacketDelay)" \
  SUPPORT="$(cd "$(dirname "$0")/../support" && pwd)" ADDRESSES="$1" EACH="$2" SPLIT="$3" REQUEST_ADDRESSES="${4:-0}" REQUESTS_EACH="${5:-1}" \
  SPREAD="${SPREAD:-0}" SPREAD_REQUESTS="${SPREAD_REQUESTS:-0}" UNTIMED="${UNTIMED:-0}" \
  node --input-type=module - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "the operator was shut out"; }
import fs from 'node:fs';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
const { machineLoadFactor, loadFactorText } = await import(process.env.SUPPORT + '/load_factor.mjs');
const port = Number(process.env.PORT);
const program = process.env.PROGRAM;
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const descriptors = () => { try { return fs.readdirSync(`/proc/${program}/fd`).length; } catch { return 0; } };
const logText = () => fs.readdirSync(process.env.LOGS).filter((f) => f.endsWith('.log'))
  .map((f) => fs.readFileSync(`${process.env.LOGS}/${f}`, 'utf8')).join('');

// Four threads, a quarter of the addresses each, at the lowest priority
// (the clients yield to the server on a shared machine).
const floodThread = `
import { parentPort, workerData as w } from 'node:worker_threads';
import net from 'node:net';
import os from 'node:os';
os.setPriority(19);
const opened = new Int32Array(w.opened);  // read by the main thread, which ends this one
const reached = new Int32Array(w.reached);  // connections opened once
// A half-sent head, or a whole request whose answer is never read.
const open = (address, whole, first) => {
  Atomics.add(opened, 0, 1);
  if (first) Atomics.add(reached, 0, 1);
  let connected = false;
  const s = net.connect({ port: w.port, host: '127.0.0.1', localAddress: address }, () => {
    connected = true;
    s.write('GET /json-1/ HTTP/1.0\\r\\nHost: 127.0.0.1\\r\\n' + (whole ? '\\r\\n' : ''));
  });
  if (!whole) s.resume();
  s.on('error', () => {});
  s.on('close', () => {
    if (connected) setImmediate(() => open(address, whole)); else setTimeout(() => open(address, whole), 10);
  });
};
for (const { address, heads, requests } of w.connections) {
  for (let i = 0; i < heads; ++i) open(address, false, true);
  for (let i = 0; i < requests; ++i) open(address, true, true);
}
`;
const split = process.env.SPLIT === 'split';
const addresses = Array.from({ length: Number(process.env.ADDRESSES) },
  (_, i) => (i < 250 ? `127.0.1.${i + 1}` : `127.0.2.${i - 249}`));
// Whole requests kept, REQUESTS_EACH on each of these (127.0.20.1 on).
const requestAddresses = Array.from({ length: Number(process.env.REQUEST_ADDRESSES) },
  (_, i) => `127.0.${20 + Math.floor(i / 250)}.${1 + (i % 250)}`);
const requestsEach = Number(process.env.REQUESTS_EACH);
// n shared out over the addresses, the first ones one more.
const share = (n, over, i) => Math.floor(n / over) + (i < n % over ? 1 : 0);
const spread = Number(process.env.SPREAD);
const spreadRequests = process.env.SPREAD_REQUESTS === '1';
const connections = [
  ...addresses.map((address) => ({ address, heads: Number(process.env.EACH), requests: 0 })),
  ...requestAddresses.map((address, i) => (spread ? {
    address, heads: share(spread, requestAddresses.length, i),
    requests: spreadRequests ? share(spread, requestAddresses.length, i) : 0,
  } : { address, heads: 0, requests: requestsEach })),
];
const total = connections.reduce((n, c) => n + c.heads + c.requests, 0);
const openedCount = new Int32Array(new SharedArrayBuffer(4));
const reachedCount = new Int32Array(new SharedArrayBuffer(4));
// A quarter of the addresses from each thread, and of the connections of an
// address that keeps many.
const quarter = (n, t) => Math.floor(n / 4) + (t < n % 4 ? 1 : 0);
const threads = [0, 1, 2, 3].map((t) => new Worker(floodThread, {
  eval: true,
  workerData: { port, opened: openedCount.buffer, reached: reachedCount.buffer,
    connections: connections.flatMap((c, i) => (c.heads + c.requests > 4
      ? [{ address: c.address, heads: quarter(c.heads, t), requests: quarter(c.requests, t) }]
      : (i % 4 === t ? [c] : []))) },
}));

// The flood is in place once the listener tells that it is out of handles
// and each of the flood's connections has been opened once.
const outOfHandles = () => /more requests than it can hold[^\n]*out of file handles/.test(logText());
const guard = now() + 30000 * slowdown;
while (!(outOfHandles() && Atomics.load(reachedCount, 0) >= total) && now() < guard) await sleep(100);
const told = outOfHandles();
const heldFds = descriptors();

// One request from 127.0.0.1, its head whole or in two parts gapMs apart:
// its status, whether its reply came whole, whether it shows the setting
// written, whether it was closed before its second part, and when that part
// went (its start, for a whole head). The socket's time-out is a hang guard,
// not a judgement.
const askOnce = (path, gapMs) => new Promise((resolve) => {
  const chunks = [];
  let sent = gapMs ? 0 : now();
  const s = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' }, () => {
    if (!gapMs) return s.write(`GET ${path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`);
    s.write(`GET ${path} HTTP/1.0\r\n`);
    setTimeout(() => {
      if (s.destroyed) return;
      sent = now();
      s.write('Host: 127.0.0.1\r\n\r\n');
    }, gapMs);
  });
  s.setTimeout(30000 * slowdown, () => s.destroy());
  s.on('data', (d) => chunks.push(d));
  s.on('error', () => {});
  s.on('close', () => {
    const reply = Buffer.concat(chunks).toString('latin1');
    resolve({
      busy: /^HTTP\/1\.0 503 /.test(reply), whole: /^HTTP\/1\.0 200 OK\r\n[^]*\r\n\r\n\{/.test(reply),
      head: reply.slice(0, 40), applied: /"value": "33"/.test(reply), closedEarly: sent === 0, sent,
    });
  });
});
// A request asked again while the program answers that it is busy (503: it
// waited out the request mutex, which a loaded machine makes happen), as
// the operator's page does: ms from its first sending (its second part) to
// the reply, and the busy answers before it.
const ask = async (path, gapMs) => {
  let start = 0;
  for (let busy = 0; ; ++busy) {
    const r = await askOnce(path, gapMs);
    if (busy === 0) start = r.sent;
    if (r.closedEarly) return { ...r, ms: NaN, busy };
    if (!r.busy || now() - start > 30000 * slowdown) return { ...r, ms: now() - start, busy };
    await sleep(250);
  }
};

// The bounds of the operator's answers: on a plain build on a machine with
// cores to spare each comes within a second of its start and half of them
// within MEDIAN_MS; times the sanitizer's factor and, once, the machine's
// load factor (the highest seen from the script's start to the last
// answer), that capped at LOAD_CAP. On a loaded machine the listener falls
// behind the flood's churn, its accept queue fills and the kernel drops the
// operator's connection once or twice (tried again 1 s, then 3 s, after its
// start); however loaded, a plain build's bound stays below the 10 s an
// operator held out would wait for the flood's heads to time out.
const ANSWER_MS = 1000;
const MEDIAN_MS = 250;
const LOAD_CAP = 6;
const REQUESTS = split ? 16 : 40;
const untimed = process.env.UNTIMED === '1';  // the load is the check's own: answers judged, not times
const sanitizerFactor = Number(process.env.KOVALINK_SANITIZER_FACTOR || 1);
let loadFactor = Math.max(1, slowdown / sanitizerFactor, machineLoadFactor());
// Looked at between requests: a look reads every task's state, which would
// hold up a request in flight.
const sample = () => { loadFactor = Math.max(loadFactor, machineLoadFactor()); };
const scale = () => sanitizerFactor * Math.min(loadFactor, LOAD_CAP);

// REQUESTS requests, one every 250 ms or as soon as the one before is
// answered; from halfway on a setting is written, made again while the
// program answers that its settings are busy (a save held them past the
// wait, as a loaded machine does), as an operator would. An answer past
// the widest bound the load could give ends the run: the verdict is in.
const results = [];
let written = null;
const write = `/json-1/%7B%22${process.env.DELAY_ID}%22%3A%7B%22new_value%22%3A%2233%22%7D%7D`;
const started = now();
if (told) {
  for (let i = 0; i < REQUESTS; ++i) {
    const t0 = now();
    const writing = !(written && written.applied) && i >= REQUESTS / 2;
    const r = await ask(writing ? write : '/json-1/', split ? (i % 2 ? 1000 : 200) : 0);
    if (writing) written = r;
    results.push(r);
    sample();
    if (r.closedEarly || (!untimed && r.ms >= ANSWER_MS * sanitizerFactor * LOAD_CAP)) break;
    await sleep(Math.max(0, 250 - (now() - t0)));
  }
}
const took = now() - started;
loadFactor = Math.max(loadFactor, machineLoadFactor());
const peakFds = Math.max(heldFds, descriptors());
await Promise.all(threads.map((t) => t.terminate()));
const opened = Atomics.load(openedCount, 0);

const answerBound = ANSWER_MS * scale();
const medianBound = MEDIAN_MS * scale();
const times = results.filter((r) => !r.closedEarly).map((r) => r.ms);
const sorted = [...times].sort((a, b) => a - b);
const median = sorted.length ? (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2 : NaN;
const slowest = sorted.length ? sorted[sorted.length - 1] : NaN;
const failures = results.filter((r) => !r.whole);
const closedEarly = results.filter((r) => r.closedEarly);
const busy = results.reduce((n, r) => n + r.busy, 0);
const ms = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
console.log(`flood: ${opened} connections opened; the program held ${heldFds} descriptors ` +
  `once out of handles (at most ${peakFds} seen, its limit 256)`);
console.log(`operator: ${results.length - failures.length} of ${results.length} ${split ? 'heads in two parts (times from the ' +
  `second; ${closedEarly.length} closed before it) ` : ''}answered whole in ` +
  `${(took / 1000).toFixed(1)} s (${busy} busy answers asked again); first ${ms(times[0])} ms, median ` +
  `${ms(median)} ms, slowest ${ms(slowest)} ms (bounds: each ${answerBound} ms, the median ${medianBound} ms: ` +
  `${ANSWER_MS} and ${MEDIAN_MS} ms times the sanitizer's ${sanitizerFactor} and the load's ` +
  `${Math.min(loadFactor, LOAD_CAP)}${loadFactor > LOAD_CAP ? ` (${loadFactor}, capped)` : ''}: the ${loadFactorText(loadFactor)}); ` +
  `the setting written: ${written ? written.whole && written.applied : 'not tried'}`);
if (!told) throw new Error('the listener never told that it was out of handles: the flood did not take them');
if (closedEarly.length) throw new Error(`${closedEarly.length} of ${results.length} heads closed before their second part`);
if (!times.length) throw new Error('no request was made');
// Beside whole requests of as many addresses, each holding one as the
// operator does, the operator's is never the one the listener refuses.
if (requestAddresses.length && busy) throw new Error(`${busy} of the operator's requests answered 503 beside whole requests of ${requestAddresses.length} addresses`);
if (failures.length) throw new Error(`${failures.length} not answered whole: ${failures.slice(0, 5).map((r) => JSON.stringify(r.head)).join(' | ')}`);
if (!untimed && slowest >= answerBound) {
  throw new Error(`an answer took ${ms(slowest)} ms (bound ${answerBound} ms)` +
    (results.length < REQUESTS ? `: request ${results.length} of ${REQUESTS}, which ended the run` : ''));
}
if (!untimed && median >= medianBound) throw new Error(`the median answer took ${ms(median)} ms (bound ${medianBound} ms)`);
if (!written || !written.whole || !written.applied) throw new Error('the setting was not written');
JS
cat "$work/result.txt"
if log | grep -q "restarts itself"; then fail "the program restarted itself during the flood"; fi

stop_program
grep -qF $'Orbeck Kovalink Redundancy packet delay=33\r' "$ini" || fail "the setting written during the flood is not in the settings file"
}

# on_two_loaded_cores <command...>: runs it with this script narrowed to the
# first two cores of its affinity, beside six busy loops there (stopped by
# PID once it has run), so the program, the flood and the operator share
# those cores with them: four runnable for each core.
on_two_loaded_cores() {
  local all cores i
  all=$(taskset -pc $$ | sed 's/.*: //')
  cores=$(node -e 'const c = [];
for (const p of process.argv[1].split(",")) { const [a, b] = p.split("-").map(Number); for (let i = a; i <= (Number.isFinite(b) ? b : a); ++i) c.push(i); }
console.log(c.slice(0, 2).join(","));' "$all")
  taskset -pc "$cores" $$ > /dev/null || fail "taskset could not narrow the script to cores $cores"
  for i in 1 2 3 4 5 6; do bash -c 'while :; do :; done' & loops+=($!); done
  echo "(on cores $cores beside six busy loops)"
  "$@"
  stop_loops
  taskset -pc "$all" $$ > /dev/null
}

echo "== 200 addresses, six idle half-sent heads each"
flood 200 6 whole
echo "== 300 addresses, one idle half-sent head each; the operator's heads in two parts"
flood 300 1 split
echo "== 200 addresses, six idle half-sent heads each, beside a whole request kept on each of 1,000 more"
flood 200 6 whole 1000
echo "== 200 addresses, six idle half-sent heads each, beside 1,200 whole requests kept from one more"
flood 200 6 whole 1 1200
echo "== 1,000 addresses, 1,200 idle half-sent heads and 1,200 whole requests kept from them; the operator's heads in two parts"
SPREAD=1200 SPREAD_REQUESTS=1 flood 0 0 split 1000
echo "== 1,000 addresses, one idle half-sent head each, on a loaded machine; the operator's heads in two parts"
SPREAD=1000 UNTIMED=1 on_two_loaded_cores flood 0 0 split 1000
echo "PASS"
