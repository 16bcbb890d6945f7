// The browser harness's own verdicts, against a small HTTP server on a
// loopback port that stands for a busy program: the probe of the update
// route is asked again while the answer is busy (503), so a loaded machine
// never makes a suite think the route is missing; and a suite whose checks
// were skipped fails; a legacy overview group whose frame the program
// answered busy is loaded again until it shows what the check waits for;
// a page that loads itself again while its program runs on fails its check,
// at its first opening too.
// Usage: node harness_unit.mjs
import http from 'node:http';
import {
  BUSY_TRIES, launch, openAppPage, openLegacyGroup, openPage, runChecks, selfNavigations, serverRoutes,
} from './harness.mjs';
import { programEvents } from './server.mjs';

let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
};

// A server that answers the update probe busy `busy` times, then with a
// record of the destination list (type 29); the JSON route answers too.
async function busyServer(busy) {
  const seen = { probes: 0 };
  const server = http.createServer((req, res) => {
    req.resume();
    if (req.url.startsWith('/update-1/')) {
      seen.probes++;
      if (seen.probes <= busy) {
        res.writeHead(503, { 'Content-Type': 'text/plain' });
        res.end('Server busy');
        return;
      }
      const record = Buffer.alloc(8);
      record.writeUInt16LE(29, 0);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(record);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{}');
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  return { base: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((c) => server.close(c)) };
}

// A stand-in server on a loopback port of its own; close ends its kept-alive
// connections too, which a page left open would hold.
async function listening(server, seen) {
  await new Promise((up) => server.listen(0, '127.0.0.1', up));
  return { base: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((c) => {
    server.closeAllConnections();
    server.close(c);
  }) };
}

// The probe: answered busy 0, 1 and 5 times, then with the list's record.
for (const busy of [0, 1, 5]) {
  const s = await busyServer(busy);
  try {
    const routes = await serverRoutes(s.base);
    check(routes.update === true && routes.json === true && s.seen.probes === busy + 1,
      `the update probe answered busy ${busy} time(s): update ${routes.update}, json ${routes.json}, ` +
      `${s.seen.probes} probe(s)`);
  } finally {
    await s.close();
  }
}
// Busy at every try: asked at most BUSY_TRIES times, and the route reads as
// missing (the suite's checks that need it then fail, below).
{
  const s = await busyServer(Infinity);
  try {
    const routes = await serverRoutes(s.base);
    check(routes.update === false && s.seen.probes === BUSY_TRIES,
      `the update probe busy at every try: update ${routes.update} after ${s.seen.probes} probes`);
  } finally {
    await s.close();
  }
}

// runChecks' verdicts: (checks, available) -> failures counted, and which
// checks ran. A skipped check (a route missing, an open one) counts as one, as
// does a run of none.
const ran = [];
const mk = (name, extra = {}) => ({ name, run: async () => { ran.push(name); }, ...extra });
const cases = [
  { what: 'every check runs', checks: [mk('a'), mk('b', { needs: ['update'] })], available: { update: true },
    failures: 0, ran: ['a', 'b'] },
  { what: 'a check needs a route the server lacks', checks: [mk('a'), mk('b', { needs: ['update'] })],
    available: { update: false }, failures: 1, ran: ['a'] },
  { what: 'every check needs a missing route', checks: [mk('a', { needs: ['update'] }), mk('b', { needs: ['json'] })],
    available: {}, failures: 2, ran: [] },
  { what: 'an open check', checks: [mk('a', { pending: 'not built' })], available: {}, failures: 1, ran: [] },
  { what: 'a check that fails', checks: [{ name: 'a', run: async () => { throw new Error('no'); } }], available: {},
    failures: 1, ran: [] },
  { what: 'no check at all (a filter that matches none)', checks: [], available: { update: true }, failures: 1,
    ran: [] },
];
for (const c of cases) {
  ran.length = 0;
  const got = await runChecks(c.checks, c.available);
  check(got === c.failures && String(ran) === String(c.ran),
    `runChecks, ${c.what}: ${got} failure(s) (${c.failures} meant), ran [${ran}] ([${c.ran}] meant)`);
}

// The legacy overview's frames, their group's page answered busy `busy`
// times (as the program words it) before it comes: opened all the same.
async function framesServer(busy) {
  const seen = { rights: 0 };
  const server = http.createServer((req, res) => {
    req.resume();
    const html = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!DOCTYPE html><html><body>${body}</body></html>`);
    };
    if (req.url === '/st') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!DOCTYPE html><html><frameset cols="30%,70%"><frame name="left" src="/left/0?1">' +
        '<frame name="right" src="/right/0,1"></frameset></html>');
    } else if (req.url.startsWith('/left/')) {
      html('<a href="../left/7?1" target="right" onclick="parent.frames.right.location.href=\'/right/7,1\'; ' +
        'return false;">Group</a>');
    } else if (req.url.startsWith('/right/7,')) {
      seen.rights++;
      if (seen.rights <= busy) {
        res.writeHead(503, { 'Content-Type': 'text/html' });
        res.end('Server busy, please retry');
      } else {
        html('<input id="slider_4418" value="45002">');
      }
    } else {
      html('');
    }
  });
  return listening(server, seen);
}
{
  const browser = await launch();
  try {
    for (const busy of [0, 2]) {
      const s = await framesServer(busy);
      try {
        const view = await openLegacyGroup(browser, s.base, '#slider_4418', [7]).catch((e) => ({ error: e }));
        check(!view.error && s.seen.rights === busy + 1, `a group's page answered busy ${busy} time(s): ` +
          `${view.error ? view.error.message : 'opened'} after ${s.seen.rights} load(s)`);
        if (!view.error) await view.context.close();
      } finally {
        await s.close();
      }
    }
  } finally {
    await browser.close();
  }
}

// An application page (as the harness waits for one) that loads itself
// again while the harness navigates it: the first time it is asked for at
// /app?2, it goes to another address of its own before it has loaded; with
// movesAsItLoads, its program goes away and comes back as it is served.
async function selfLoadingServer(movesAsItLoads = false) {
  const seen = { selfLoads: 0, seconds: 0 };
  const body = '<div class="kv-navbar"></div><div class="kv-section"></div><script>window.WIDGET = [];</script>';
  const server = http.createServer((req, res) => {
    req.resume();
    const again = req.url === '/app?2' && seen.seconds++ === 0;
    if (again && movesAsItLoads) {
      programEvents.ends++;
      programEvents.starts++;
    }
    if (req.url === '/app?self') seen.selfLoads++;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><html><body>' + (again ? '<script>location.replace("/app?self");</script>' : '') + body +
      '</body></html>');
  });
  return listening(server, seen);
}
// The page opened at /app?1 first, or (first) opened at /app?2 at its first
// opening here, made by the harness (openPage) or elsewhere; its program
// away and back (away) before /app?2 is opened or as it loads.
{
  const browser = await launch();
  try {
    const cases = [
      { what: 'its program ran on', fails: true },
      { what: 'its program went away and came back since', away: 'before', fails: false },
      { what: 'the check makes it take a new page', reloadsItself: true, fails: false },
      { what: 'at its first opening, its program ran on since the page was made', first: 'made here', fails: true },
      { what: 'at its first opening (the page made elsewhere), its program ran on', first: 'made elsewhere',
        fails: true },
      { what: 'at its first opening, its program went away and came back since the page was made',
        first: 'made here', away: 'before', fails: false },
      { what: 'at its first opening (the page made elsewhere), its program went away and came back as it loaded',
        first: 'made elsewhere', away: 'as it loads', fails: false },
    ];
    for (const c of cases) {
      const s = await selfLoadingServer(c.away === 'as it loads');
      const made = c.first === 'made here' ? await openPage(browser) : null;
      const context = made ? made.context : await browser.newContext();
      try {
        const page = made ? made.page : await context.newPage();
        if (!c.first) await openAppPage(page, `${s.base}/app?1`);
        if (c.away === 'before') {
          programEvents.ends++;
          programEvents.starts++;
        }
        const before = selfNavigations.count;
        const error = await openAppPage(page, `${s.base}/app?2`, { reloadsItself: !!c.reloadsItself })
          .then(() => null, (e) => e);
        const failed = !!error && /loaded itself again 1 time\(s\) while its program ran on/.test(error.message);
        check(failed === c.fails && s.seen.selfLoads === 1 && selfNavigations.count === before + 1 &&
          (c.fails || !error), `a page that loads itself again over the harness's navigation, ${c.what}: ` +
          `${error ? error.message.split('\n')[0] : 'opened'}; ${s.seen.selfLoads} load(s) of its own, ` +
          `${selfNavigations.count - before} counted`);
      } finally {
        await context.close();
        await s.close();
      }
    }
  } finally {
    await browser.close();
  }
}

if (failures) {
  console.log(`FAIL ${failures} case(s)`);
  process.exit(1);
}
console.log('PASS');
