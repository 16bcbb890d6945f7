// Shared parts of the browser tests: Debian's chromium driven headless by
// playwright-core from the web application's packages, pages that record
// console errors and WebSocket frames, and a table of named checks.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { machineLoadFactor } from '../../support/load_factor.mjs';
import { programEvents } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireApp = createRequire(path.resolve(here, '../../../web/app/package.json'));
export const { chromium } = requireApp('playwright-core');

export const CHROMIUM = process.env.KOVALINK_CHROMIUM || '/usr/bin/chromium';
// A sanitizer's build answers slower: the waits for the page scale by this.
const slowdown = Number(process.env.KOVALINK_SLOWDOWN) || 1;
// Its sanitizer's part; the rest is the machine's load at the start, which
// until() takes again as the load changes (not on top of it).
const sanitizerFactor = Number(process.env.KOVALINK_SANITIZER_FACTOR) || 1;
const startLoadFactor = Math.max(1, slowdown / sanitizerFactor);

// Hang guards. A step with no time limit of its own (a look into a page, a
// key pressed, a context opened or closed, a CDP command, the program's
// stop) waits forever on a page held in the debugger or a renderer that
// never answers. Its bound: ms on a plain build on a machine with cores to
// spare, times the slowdown the script tests' bounds take
// (sanitizer_slowdown.bash: the sanitizer's and the machine's load).
export const guardMs = (ms) => ms * slowdown;

function hangError(what, ms) {
  const e = new Error(`${what}: no end within ${Math.round(guardMs(ms) / 1000)} s (its hang guard)`);
  e.hang = true;
  return e;
}

// Awaits a step (a promise, or a function that starts one) at most
// guardMs(ms); past it, fails naming the step. The step itself is left.
export async function within(ms, what, step) {
  let timer;
  const guard = new Promise((_, fail) => { timer = setTimeout(() => fail(hangError(what, ms)), guardMs(ms)); });
  try {
    return await Promise.race([typeof step === 'function' ? step() : step, guard]);
  } finally {
    clearTimeout(timer);
  }
}

// The driver's calls in flight, each with its start, from its API log ("=>
// page.evaluate started", "<= page.evaluate succeeded" or "failed"). A call
// with a timeout of its own ends by it (the longest, the default: 30 s
// scaled); one that has none and takes DRIVER_CALL_GUARD_MS scaled ends its
// check, named (runChecks), and one past half of it is told as it waits.
const DRIVER_CALL_GUARD_MS = 120000;
const driverCalls = [];
const callWatch = {
  isEnabled: (name) => name === 'api',
  log: (name, severity, message) => {
    const m = /^(=>|<=) (\S+) /.exec(message);
    if (!m) return;
    if (m[1] === '=>') {
      driverCalls.push({ api: m[2], since: Date.now(), told: false });
      return;
    }
    const i = driverCalls.findLastIndex((c) => c.api === m[2]);
    if (i >= 0) driverCalls.splice(i, 1);
  },
};

// Rejects once a driver call of the check has waited past its guard; stop()
// ends the watch. Calls an earlier check left waiting are not its own.
function watchDriverCalls(checkName) {
  for (const c of driverCalls) c.blamed = true;
  let timer;
  const hung = new Promise((_, fail) => {
    timer = setInterval(() => {
      const now = Date.now();
      for (const c of driverCalls) {
        const waited = now - c.since;
        if (c.blamed) continue;
        if (waited > guardMs(DRIVER_CALL_GUARD_MS)) {
          c.blamed = true;
          fail(hangError(`${c.api} (check "${checkName}")`, DRIVER_CALL_GUARD_MS));
        } else if (waited > guardMs(DRIVER_CALL_GUARD_MS / 2) && !c.told) {
          c.told = true;
          console.log(`     still waiting for ${c.api} after ${Math.round(waited / 1000)} s`);
        }
      }
    }, 1000);
  });
  hung.catch(() => {});
  return { hung, stop: () => clearInterval(timer) };
}

// driverLog: an array that takes the driver's own log of its actions
// ("... intercepts pointer events" when a click's target is covered).
export async function launch(driverLog = null) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(CHROMIUM + ' is missing: scripts/setup installs chromium');
  const logger = {
    isEnabled: (name) => name === 'api',
    log: (name, severity, message) => {
      callWatch.log(name, severity, message);
      if (driverLog) driverLog.push(String(message));
    },
  };
  return within(60000, 'chromium\'s start', chromium.launch({
    executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'], logger,
  }));
}

// A page in a context of its own that keeps its console errors, page
// errors and WebSocket traffic.
export async function openPage(browser, options = {}) {
  const context = await within(30000, 'a new browser context',
    browser.newContext({ viewport: { width: 1280, height: 900 }, ...options }));
  context.setDefaultTimeout(guardMs(30000));  // the driver's own 30 s, scaled
  const page = await within(30000, 'a new page', context.newPage());
  programSeen.set(page, programMoves());  // what openAppPage judges its first opening by
  const record = { errors: [], sockets: [], frames: [] };
  page.on('console', (m) => { if (m.type() === 'error') record.errors.push(m.text()); });
  page.on('pageerror', (e) => record.errors.push(String(e)));
  page.on('websocket', (ws) => {
    record.sockets.push(ws.url());
    ws.on('framereceived', (f) => record.frames.push(Buffer.isBuffer(f.payload) ? f.payload : Buffer.from(f.payload)));
  });
  return { context, page, record };
}

// axe-core from the application's development packages, run in the page:
// the violations of impact "serious" or "critical", one line each.
let axeSource = null;
export async function seriousAxeViolations(page) {
  if (!axeSource) axeSource = fs.readFileSync(requireApp.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}` +
        (v.nodes.length > 3 ? ` and ${v.nodes.length - 3} more` : ''));
  });
  return violations;
}

export async function waitForBoot(page) {
  await page.waitForFunction(() => !document.querySelector('.boot-loading') && document.querySelector('.kv-navbar'),
    null, { timeout: guardMs(20000) });
}

// Runs the checks in order; a check whose server route is missing is
// reported as skipped with the reason, and counts as a failure: a suite
// passes only on checks that ran. Returns the number of failures.
export async function runChecks(checks, available) {
  let failures = 0;
  // A run of no check (a filter that matches none) has shown nothing.
  if (checks.length === 0) {
    console.log('FAIL no check ran');
    failures++;
  }
  for (const check of checks) {
    const missing = (check.needs || []).filter((n) => !available[n]);
    if (check.pending) {
      console.log(`SKIP ${check.name}: open: ${check.pending}`);
      failures++;
      continue;
    }
    if (missing.length) {
      console.log(`SKIP ${check.name}: the server has no ${missing.join(', ')}`);
      failures++;
      continue;
    }
    const started = Date.now();
    const watch = watchDriverCalls(check.name);
    try {
      await Promise.race([check.run(), watch.hung]);
      console.log(`ok   ${check.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failures++;
      console.log(`FAIL ${check.name}: ${e && e.stack ? e.stack : e}`);
    } finally {
      watch.stop();
    }
  }
  return failures;
}

// Runs the checks (those whose names match KOVALINK_CHECKS, when it is set),
// counts the page's console errors (from consoleErrors(), when given and the
// server has its update route) as one more failure, closes the browser, the
// program and what else the run opened (closing: each with a close()), and
// ends the process with the verdict.
export async function finishRun({ checks, available, browser, server, consoleErrors = null, closing = [] }) {
  const only = process.env.KOVALINK_CHECKS ? new RegExp(process.env.KOVALINK_CHECKS) : null;
  let failures = 0;
  try {
    failures = await runChecks(only ? checks.filter((c) => only.test(c.name)) : checks, available);
    const errors = consoleErrors ? consoleErrors() : [];
    if (available.update && errors.length) {
      console.log('FAIL console errors: ' + errors.slice(0, 5).join(' | '));
      failures++;
    }
  } finally {
    // A check that hung leaves its step running: the browser goes with it.
    await within(60000, 'the browser\'s close', browser.close()).catch((e) => {
      console.log(String(e));
      failures++;
    });
    await server.stop();
    for (const c of closing) await c.close();
  }
  if (failures) {
    console.log(server.output());
    process.exit(1);
  }
  console.log('PASS');
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Waits for fn to give a true value: a hang guard of timeoutMs, widened by how
// busy the machine gets while it waits (a page redrawn on a machine whose
// cores are all taken takes its time). message may be a function, called
// at the failure, so it can tell the last state seen.
// Each look is bound too (a page held in the debugger never answers one): a
// look that outlasts the whole wait, and at least LOOK_GUARD_FLOOR_MS, fails
// it, with the message.
const LOOK_GUARD_FLOOR_MS = 30000;
export async function until(fn, timeoutMs, message) {
  const start = Date.now();
  // (A message function may be async: its text is awaited, within a guard of
  // its own, as it may look into the page that hangs.)
  const text = async () => String(await within(LOOK_GUARD_FLOOR_MS, 'the failed wait\'s account',
    () => (typeof message === 'function' ? message() : message)).catch((e) => e.message));
  let factor = startLoadFactor;
  for (;;) {
    // The guard is for a hang: a slow look whose answer is right still counts.
    // (within() scales by the start's load already: only the rise since counts here.)
    const v = await within(Math.max(timeoutMs, LOOK_GUARD_FLOOR_MS) * (factor / startLoadFactor), 'a look', fn).catch(async (e) => {
      throw e.hang ? new Error(`${await text()} (${e.message})`) : e;
    });
    if (v) return v;
    factor = Math.max(factor, machineLoadFactor());
    if (Date.now() - start > timeoutMs * sanitizerFactor * factor) throw new Error(await text());
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether a route of the server answers (anything but its not-found page).
export async function routeAnswers(base, pathName) {
  try {
    const r = await fetch(base + pathName, { method: 'GET' });
    const body = await r.text();
    return r.status !== 404 && !body.startsWith('Page not found');
  } catch {
    return false;
  }
}

// The routes the application's checks need: the update exchange (a record of
// the destination list comes back) and the JSON API.
export async function serverRoutes(base) {
  return { update: (await recordTypeFor(base, 6998)) === 29, json: await routeAnswers(base, '/json-1/') };
}

// The start of what a page or frame shows, for a failure's account.
export async function pageText(frame) {
  return frame.evaluate(() => (document.body ? document.body.innerText : '(no body)').slice(0, 300))
    .catch((e) => `(not readable: ${e.message.split('\n')[0]})`);
}

// Whether a page or frame shows the program's busy page (503: its request
// waited too long for the request mutex, which a loaded machine or a
// sanitizer's build can make happen); then it is loaded again, as the page
// asks the operator to.
const BUSY_PAGE_TEXT = 'Server busy, please retry';
export async function reloadIfBusy(frame) {
  const busy = await frame.evaluate((t) => !!document.body && document.body.innerText.includes(t), BUSY_PAGE_TEXT)
    .catch(() => false);
  if (busy) await frame.goto(frame.url()).catch(() => {});
  return busy;
}

// The programs' starts and ends when each page was last opened here.
const programSeen = new WeakMap();
const programMoves = () => programEvents.starts + programEvents.ends;
// How often a page loaded itself again while openAppPage opened it.
export const selfNavigations = { count: 0 };

// An application page at its address once its sections are in, with every
// menu's advanced entries unfolded, so that all of its fields show.
// reloadsItself: the check makes the page take a new page with its program
// running (it takes the page's place in its session).
export async function openAppPage(page, url, { reloadsItself = false } = {}) {
  // A page whose program went away and came back takes a new page by itself
  // (twice at most within the pause's window), maybe just as it is sent
  // here: its own navigation then wins over this one, which is made again
  // once that page has loaded. Each navigation of the page's own is counted
  // (the main frame's requests for a document beyond those made here): one
  // while its program ran on since the page was last opened here is a
  // reload without cause, and the check fails; at its first opening here,
  // since it was made (openPage), or since this opening began.
  const seen = programSeen.has(page) ? programSeen.get(page) : programMoves();
  let ours = 0;
  let documents = 0;
  const counted = (request) => {
    if (request.isNavigationRequest() && request.frame() === page.mainFrame() && !request.redirectedFrom()) documents++;
  };
  page.on('request', counted);
  try {
    for (let tries = 1; ; tries++) {
      try {
        ours++;
        await page.goto(url);
        break;
      } catch (e) {
        if (tries === 5 || !/interrupted by another navigation/.test(String(e))) throw e;
        await page.waitForLoadState('load').catch(() => {});
      }
    }
    await until(async () => {
      const busy = await reloadIfBusy(page);
      if (busy) ours++;
      return !busy;
    }, 10000, `${url}: the program stays busy`);
    await waitForBoot(page);
    await until(() => page.evaluate(() => window.WIDGET && document.querySelector('.kv-section')), 10000,
      async () => `${url}: no sections; the page shows: ${await pageText(page)}`);
    for (;;) {
      const toggle = page.locator('.kv-advanced-toggle[title="Show advanced settings"]:visible').first();
      if (!(await toggle.count())) break;
      await toggle.click();
    }
  } finally {
    page.off('request', counted);
  }
  const own = documents - ours;
  if (own > 0) {
    selfNavigations.count += own;
    if (!reloadsItself && seen === programMoves()) {
      throw new Error(`${url}: the page loaded itself again ${own} time(s) while its program ran on since it was ` +
        'last opened here (or made)');
    }
  }
  programSeen.set(page, programMoves());
}

// The widget type of the first record the server sends for one forced
// sessionless record of the element, or -1 without a record. A busy answer
// says nothing of the route: the request is asked again (fetchUnlessBusy).
export async function recordTypeFor(base, id, width = 0, height = 0) {
  try {
    const r = await fetchUnlessBusy(`${base}/update-1/${id},0,${width},${height},1/`, { method: 'POST' });
    const body = Buffer.from(await r.arrayBuffer());
    return r.status === 200 && body.length >= 8 ? body.readUInt16LE(0) : -1;
  } catch {
    return -1;
  }
}

// fetch, asked again while the server answers that it is busy (503: a
// request waited too long for another to finish, which a loaded machine or a
// sanitizer's build can make happen; 40 tries at most, then the busy reply).
// init: fetch's (a POST's method).
export const BUSY_TRIES = 40;
export async function fetchUnlessBusy(url, init = undefined) {
  for (let tries = 1; ; tries++) {
    const r = await fetch(url, init);
    if (r.status !== 503 || tries >= BUSY_TRIES) return r;
    await r.arrayBuffer();
    await new Promise((done) => setTimeout(done, 250));
  }
}

// The JSON API's answer for the elements `ids`, writing `writes` ({ id: text })
// first.
export async function jsonAnswer(base, ids, writes = {}) {
  const body = {};
  for (const id of ids) body[id] = {};
  for (const [id, v] of Object.entries(writes)) body[id] = { new_value: v };
  const r = await fetchUnlessBusy(`${base}/json-1/${encodeURIComponent(JSON.stringify(body))}`);
  return JSON.parse(await r.text());
}

// The JSON API of the server at base: json(ids, writes) as jsonAnswer, and
// jsonValue(id), one element's value.
export function jsonReader(base) {
  const json = (ids, writes) => jsonAnswer(base, ids, writes);
  const jsonValue = async (id) => (await json([id]))[id].value;
  return { json, jsonValue };
}

// The values that update requests (texts of WebSocket frames or request
// URLs) carried for an element, one entry per record that carried any: its
// text (a text or number field's bytes after the write code, as UTF-8).
export function valuesSent(requests, id) {
  const out = [];
  const re = new RegExp(`(?:^|/)${id},\\d+,\\d+,\\d+,[01]((?:,\\d+)+)(?=/)`, 'g');
  for (const text of requests) {
    for (const m of text.matchAll(re)) {
      const values = m[1].split(',').slice(1).map(Number);
      out.push(Buffer.from(values.slice(1)).toString('utf8'));
    }
  }
  return out;
}

// Every update request a page sends: WebSocket texts, and the URLs of the
// requests over HTTP (the one a page sends as it goes among them), each with
// the time it left. carried(from, id): the values carried for an element by
// the requests from the from-th on (valuesSent).
export function recordUpdatesSent(page) {
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push({ at: Date.now(), text: String(f.payload) })));
  page.on('request', (r) => {
    if (r.method() === 'POST' && /\/update\d+\//.test(r.url())) sent.push({ at: Date.now(), text: new URL(r.url()).pathname });
  });
  const carried = (from, id) => valuesSent(sent.slice(from).map((s) => s.text), id);
  return { sent, carried };
}

// A text field of an application page's sections (a slider's number in its
// header), and the error shown under it.
export const sectionField = (page, id) => page.locator(`main .kv-sections .kv-element[data-id="${id}"] input.kv-text-field`);
export const sectionFieldError = (page, id) => page.locator(`main .kv-sections .kv-element[data-id="${id}"] .kv-field-error`);

// A page of its own showing the legacy frame page at `at` with a group in the
// right frame: the menu entries to click in turn (a group's entry lists its
// sub-groups), `has` an element of the group's page to wait for. Returns the
// page (openPage) with left() and right(), its frames, and requests, the
// paths of its update requests.
export async function openLegacyGroup(browser, at, has, entries, permissions = []) {
  const view = await openPage(browser);
  if (permissions.length) await view.context.grantPermissions(permissions, { origin: at });
  const requests = [];
  view.page.on('request', (r) => { if (/\/update-?\d+\//.test(r.url())) requests.push(new URL(r.url()).pathname); });
  await view.page.goto(at + '/st');
  const left = () => view.page.frame({ name: 'left' });
  const right = () => view.page.frame({ name: 'right' });
  // (A page or frame the program answered busy is loaded again meanwhile.)
  await until(async () => (left() && right()) || (await reloadIfBusy(view.page), false), 5000, 'no frames');
  for (const g of entries) {
    const entry = left().locator(`a[href^="../left/${g}?"]`);
    // The menu comes as fast as the machine allows: the wait widens with its load.
    await until(async () => (await entry.count().catch(() => 0)) > 0 || (await reloadIfBusy(left()), false), 10000,
      'no menu entry ' + g);
    await entry.click();
    await until(() => right().url().includes(`/right/${g},`), 10000, 'right frame ' + right().url());
  }
  await until(async () => (await right().locator(has).count().catch(() => 0)) === 1 || (await reloadIfBusy(right()), false),
    10000, async () => `the page has no ${has}: the frame at ${right().url()} shows ` +
      `${JSON.stringify(await right().evaluate(() => document.body && document.body.innerText.slice(0, 300)).catch((e) => e.message))}`);
  return { ...view, left, right, requests };
}
