#!/usr/bin/env bash
# Crowds of clients that do not read their reply cannot hold the others out,
# against a running encoder: 300 clients from the probes' own address ask at
# once for a log file of 5 MB and never read, for 60 s; then 300 that read it
# 2 KB every 3 s; then 600 that never read. Meanwhile an admitted client asks
# in turn for the log list, "/json-1/", "/objects.js" and the application's
# page, one request after the other: every reply must be whole and have ended
# within a second (times the machine's load and the sanitizer's slowdown),
# the first one too, which is asked for as the crowd connects. An address
# may have 64 requests waiting for a worker (past that its oldest is closed
# unanswered), and the reply sender holds 256 replies its clients have not
# taken: past that the address holding the most (here the crowd's own) loses
# its oldest. Prints the slowest reply of each crowd, what became of its
# readers (closed or reset to make room, reset at their deadline, kept until
# they left), and the program's file
# descriptors and memory (RSS) before the crowd and after it has gone: they
# must come back to where they were.
# Bounded: three crowds of 60 s, 600 slow connections at most.
set -u
build="${1:?usage: slow_reader_crowds_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
# The probes, the readers and their deadline: tests/web/slow_readers.mjs.

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$logs"
big_log=kovalink_2000-01-03_00-00-00.log
line='2000-01-03 00:00:00.000     info: a line of a long-running encoder, as its log files hold them by the thousand'
yes "$line" | head -c $((5 * 1024 * 1024 + 4096)) > "$logs/$big_log"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program

PORT="$port" BIG_LOG="$big_log" PROGRAM="$pid" SANITIZER="$sanitizer" \
  node --input-type=module - "$(dirname "$0")/slow_readers.mjs" > "$work/result.txt" 2>&1 <<'JS' || { cat "$work/result.txt"; fail "an admitted request waited, or the crowd left something behind"; }
import fs from 'node:fs';
import path from 'node:path';
const { probeFor, slowReader, letGo, slowdown, sleep } = await import(path.resolve(process.argv[2]));
const program = process.env.PROGRAM;
const crowdMs = 60000;

// The program's open descriptors and resident memory.
const descriptors = () => fs.readdirSync(`/proc/${program}/fd`).length;
const rssKb = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${program}/status`, 'utf8'))[1]);
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';

// Closed before the floor of a deadline (10 s): closed or reset to make room
// (by the listener, or by the reply sender); later: at its deadline; the
// rest were kept until they left.
function fates(what, readers) {
  const seconds = readers.filter((r) => r.closedAt).map((r) => (r.closedAt - r.opened) / 1000).sort((a, b) => a - b);
  const early = seconds.filter((s) => s < 10);
  const late = seconds.filter((s) => s >= 10);
  const span = (s) => (s.length ? ` (after ${s[0].toFixed(1)}-${s.at(-1).toFixed(1)} s)` : '');
  const got = readers.filter((r) => r.first.startsWith('HTTP/1.0 200 OK')).length;
  console.log(`${what}: ${got} were being sent; ${early.length} closed or reset to make room${span(early)}, ` +
    `${late.length} reset at their deadline${span(late)}, ${readers.length - seconds.length} kept until they left; ` +
    `taken ${Math.min(...readers.map((r) => r.bytes))}-${Math.max(...readers.map((r) => r.bytes))} bytes each`);
  return { early: early.length, atDeadline: late.length, kept: readers.length - seconds.length };
}

await probeFor('before the crowds', 5000);
await sleep(500);  // the last probe's connection has ended
const start = { fds: descriptors(), rss: rssKb() };
console.log(`at the start: ${start.fds} descriptors, ${mb(start.rss)} resident`);

for (const [count, trickle] of [[300, false], [300, true], [600, false]]) {
  const what = `${count} clients that ${trickle ? 'read 2 KB every 3 s' : 'never read'}`;
  // The crowd connects in one burst; the first probe follows at once.
  const opened = Date.now();
  const readers = Array.from({ length: count }, () => slowReader('/log/' + process.env.BIG_LOG, trickle));
  await probeFor(what, 15000 - (Date.now() - opened));
  const during = { fds: descriptors(), rss: rssKb() };
  await probeFor(`${what}, on`, crowdMs - (Date.now() - opened));
  const fate = fates(`${what}, after 60 s`, readers);
  // The sender holds at most 256 of them: the rest made room.
  if (fate.kept > 256) throw new Error(`${what}: ${fate.kept} replies held, more than 256`);
  letGo(readers);
  // Gone: every descriptor the crowd took is given back (the event waited for).
  const guard = Date.now() + 30000 * slowdown;
  while (descriptors() > start.fds && Date.now() < guard) await sleep(100);
  // The fewest over a second after it: the program's other threads open files
  // for a moment (the sound card tried again every second opens several), and
  // a descriptor the crowd left behind stays in every look.
  let fewest = descriptors();
  for (let i = 0; i < 10; i++) {
    await sleep(100);
    fewest = Math.min(fewest, descriptors());
  }
  const after = { fds: fewest, rss: rssKb() };
  console.log(`${what}: ${during.fds} descriptors and ${mb(during.rss)} resident after 15 s; after it left, ` +
    `${after.fds} descriptors and ${mb(after.rss)} (at the start ${start.fds} and ${mb(start.rss)})`);
  if (after.fds > start.fds) {
    const held = fs.readdirSync(`/proc/${program}/fd`).map((fd) => {
      try { return fd + ' ' + fs.readlinkSync(`/proc/${program}/fd/${fd}`); } catch { return fd; }
    });
    throw new Error(`${what}: ${after.fds - start.fds} descriptors left behind; held now: ${held.join(', ')}`);
  }
  // A sanitizer's shadow memory and quarantine count in its process's peak.
  if (!process.env.SANITIZER && after.rss > start.rss + 8 * 1024) {
    throw new Error(`${what}: resident memory ${mb(after.rss)} after the crowd left, ${mb(start.rss)} at the start`);
  }
}
await probeFor('after the crowds', 5000);
JS
cat "$work/result.txt"

stop_program_and_pass
