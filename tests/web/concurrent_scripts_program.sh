#!/usr/bin/env bash
# Automation scripts against a running encoder: 24 plain-HTTP clients, half
# asking for "/json-1/" and half for "/update-1/" (the web port's record),
# each sending its next request as soon as the last one is answered, for 30
# seconds. With ten request workers and the paced routes' wait for fresh
# input, most requests wait for a worker; they are served in arrival order,
# so every request is answered, none later than a second. Prints the count and the 50th and 99th
# percentiles and the maximum of the reply times. Under a sanitizer every step
# of the program runs several times slower while its request mutex still gives
# up after 2 s: there a request may also be answered with that wait's 503
# page, which the program sends by design; it is counted and printed (and must
# stay under half the requests), and where it came the slowest reply is not
# held against the median. Bounded:
# 30 s of traffic, each request at most 10 s, at most 5,000 requests a client.
set -u
build="${1:?usage: concurrent_scripts_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" SANITIZER="$sanitizer" node - > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "a script's request was not answered in time"; }
const net = require('net');
const port = Number(process.env.PORT);
const slowdown = Number(process.env.KOVALINK_SLOWDOWN || 1);  // a sanitizer build or a busy machine answers more slowly
// The request mutex's wait ends in a 503 page after 2 s, a bound the
// sanitizer's slowdown does not stretch.
const busyAnswers = process.env.SANITIZER !== '';
const busyPage = 'HTTP/1.0 503 SERVICE UNAVAILABLE\r\n';
const clients = 24;
const runMs = 30000;
const perClient = 5000;

// One request on a fresh connection: its reply time and whether the whole
// reply of its route arrived.
function request(path) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const chunks = [];
    let done = false;
    const finish = (error) => {
      if (done) return;
      done = true;
      const reply = Buffer.concat(chunks).toString('latin1');
      resolve({ ms: Number(process.hrtime.bigint() - t0) / 1e6, reply, error });
    };
    const c = net.connect({ port, host: '127.0.0.1' }, () => c.write('GET ' + path + ' HTTP/1.0\r\n\r\n'));
    c.setTimeout(10000 * slowdown, () => { c.destroy(); finish('no reply within ' + 10 * slowdown + ' s'); });
    c.on('data', (d) => chunks.push(d));
    c.on('close', () => finish(null));
    c.on('error', (e) => finish(e.code || String(e)));
  });
}

function answered(path, { reply, error }) {
  if (error) return false;
  if (busyAnswers && reply.startsWith(busyPage) && reply.endsWith('Server busy, please retry')) return true;
  if (path.startsWith('/json')) {
    return /^HTTP\/1\.0 200 OK\r\nContent-Type: application\/json[^\r]*\r\n/.test(reply) && /\}\s*$/.test(reply);
  }
  return reply.startsWith('HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n') &&
    reply.endsWith('\x0f\x27');  // the update reply ends with the word 9999
}

(async () => {
  const times = [];
  const failures = [];
  let busy = 0;
  const end = Date.now() + runMs;
  const client = async (index) => {
    // The update clients ask for the web port's record, so every reply has a record to check.
    const path = index % 2 === 0 ? '/json-1/' : '/update-1/525,0,0,0,1/';
    for (let i = 0; i < perClient && Date.now() < end; ++i) {
      const r = await request(path);
      times.push(r.ms);
      if (r.reply.startsWith(busyPage)) ++busy;
      if (!answered(path, r)) failures.push(path + ' #' + i + ': ' + (r.error || JSON.stringify(r.reply.slice(0, 60))));
    }
  };
  // How busy the machine is during the run (the one-minute average lags a
  // machine that has just become busy; the tasks running now count too): the
  // bound widens by it, as the start's load factor in slowdown does.
  const fs = require('fs');
  const cores = require('os').cpus().length;
  let busiest = 0;
  const sample = () => {
    const [load, , , running] = fs.readFileSync('/proc/loadavg', 'utf8').split(' ');
    busiest = Math.max(busiest, Number(load), Number(running.split('/')[0]) - 1);
  };
  sample();
  const sampler = setInterval(sample, 1000);
  await Promise.all(Array.from({ length: clients }, (_, i) => client(i)));
  clearInterval(sampler);
  sample();
  const runFactor = Math.max(1, Math.ceil(busiest / cores));
  const limitMs = 1000 * slowdown * runFactor;
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`${clients} clients for ${runMs / 1000} s: ${times.length} requests, ${failures.length} unanswered, ` +
    `${busy} answered busy by the request mutex's wait${busyAnswers ? ' (taken under the sanitizer)' : ''}; ` +
    `reply time p50 ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms` +
    `; busiest load ${busiest} on ${cores} cores`);
  if (failures.length) throw new Error('unanswered: ' + failures.slice(0, 5).join(' | '));
  // A mutex that is never free would answer every request busy.
  if (busy * 2 >= times.length) throw new Error(`${busy} of ${times.length} requests answered busy`);
  if (times.at(-1) >= limitMs) throw new Error(`a request waited ${times.at(-1).toFixed(1)} ms (bound ${limitMs} ms)`);
  // Served in arrival order, no request waits many times longer than the
  // middle one, however busy the machine (passing a connection over again and
  // again made the slowest wait fifty times the median). Where the request
  // mutex's 2 s waits were met (a sanitizer's build), each holds a worker
  // for that unstretched time and a request in line behind 23 others on ten
  // workers may wait out three of them: the median says nothing of that.
  if (busy) {
    console.log(`the slowest against the median is not judged: ${busy} requests waited out the request mutex`);
  } else if (times.at(-1) > 10 * at(0.5)) {
    throw new Error(`the slowest request waited over ten times the median`);
  }
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
cat "$work/result.txt"

stop_program_and_pass
