// The application behind an HTTP proxy that passes requests and answers the
// WebSocket upgrade with 403 (browser/proxy.mjs), in headless chromium
// against a running build/kovalink: for 70 s the page works over HTTP
// without a pause, although it tries its socket again beside the exchange:
// "Connection Lost" never shows while HTTP answers, the focus stays in the
// field typed in, and a port typed at any moment (right after each refused
// upgrade among them) is applied. Once the proxy answers nothing, "Connection
// Lost" shows; once it passes requests again the page is back and works.
// Usage: node proxy_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openPage, sectionField as field, serverRoutes, until,
  waitForBoot,
} from './harness.mjs';
import { PORT, rowsAt } from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const RUN_MS = 70000;
const EVERY_MS = 7000;
fs.mkdirSync(artefacts, { recursive: true });

const { setRows } = rowsAt(base);
const { jsonValue } = jsonReader(base);

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const behind = `http://127.0.0.1:${proxy.port}`;
const browser = await launch();
const view = await openPage(browser);
const { page } = view;
const errors = () => view.record.errors
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_CONNECTION|ERR_EMPTY_RESPONSE/.test(e));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each time the page's overlay shows (ms since the epoch), recorded by the
// page itself from its first script on, whenever it shows.
await page.addInitScript(() => {
  window.kvOverlays = [];
  let shown = false;
  new MutationObserver(() => {
    const now = !!document.querySelector('.kv-overlay');
    if (now && !shown) window.kvOverlays.push(Date.now());
    shown = now;
  }).observe(document, { childList: true, subtree: true });
});
const overlays = () => page.evaluate(() => window.kvOverlays || []);

// Types a port into row 1 and Enter: whether the field kept the focus while
// typed in (no overlay took it), and the milliseconds until /json-1/ had it.
let typedCount = 0;
async function typePort() {
  const value = String(30001 + typedCount++);
  const at = Date.now();
  await field(page, PORT).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(value);
  const focused = await page.evaluate((id) => !!document.activeElement &&
    !!document.activeElement.closest(`.kv-element[data-id="${id}"]`), PORT);
  await page.keyboard.press('Enter');
  let seen;
  await until(async () => (seen = await jsonValue(PORT)) === value, 10000,
    () => `the port typed, ${value}, was not applied: /json-1/ has ${seen}`);
  return { value, focused, ms: Date.now() - at };
}

const checks = [
  {
    name: '1 behind a proxy that refuses the WebSocket (403), 70 s over HTTP: no "Connection Lost", the socket tried ' +
      'again beside the exchange, every port typed applied (right after each refused upgrade too)',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(page, behind + '/stream');
      await setRows([page], ['127.0.0.1:30000']);
      const started = Date.now();
      const from = { upgrades: proxy.upgrades.length, requests: proxy.requests };
      let upgraded = 0;
      proxy.onUpgrade = () => { upgraded++; };
      const typed = [];
      while (Date.now() - started < RUN_MS) {
        const why = upgraded > 0 ? 'after an upgrade' : 'on the clock';
        upgraded = 0;
        typed.push({ why, at: Date.now() - started, ...(await typePort()) });
        for (const next = Date.now() + EVERY_MS; Date.now() < next && !upgraded && Date.now() - started < RUN_MS;) {
          await sleep(20);
        }
      }
      proxy.onUpgrade = null;
      const ms = Date.now() - started;
      // Only the run counts: under a sanitizer on a machine whose every core
      // is taken, the page's first exchanges while it was opened could
      // outlast the time after which it rightly says the connection is lost.
      const shown = (await overlays()).filter((t) => t >= started);
      const upgrades = proxy.upgrades.slice(from.upgrades).map((t) => ((t - started) / 1000).toFixed(1));
      await page.screenshot({ path: path.join(artefacts, 'proxy_http_only.png') });
      expect(shown.length === 0, `the overlay showed ${shown.length} time(s), at ` +
        shown.map((t) => ((t - started) / 1000).toFixed(1) + ' s').join(', '));
      expect(typed.every((t) => t.focused), 'a field lost the focus while typed in: ' + JSON.stringify(typed));
      expect(upgrades.length >= 2, `the page did not try its socket again: upgrades at ${upgrades}`);
      expect(typed.some((t) => t.why === 'after an upgrade'), 'no port was typed right after an upgrade');
      console.log(`     ${(ms / 1000).toFixed(1)} s behind the proxy: ${proxy.requests - from.requests} requests passed, ` +
        `upgrades refused at ${upgrades.join(', ')} s; overlay shown ${shown.length} times; ${typed.length} ports ` +
        `typed, each applied (${typed.filter((t) => t.why === 'after an upgrade').length} right after an upgrade), ` +
        `within ${Math.max(...typed.map((t) => t.ms))} ms of the first key`);
    },
  },
  {
    name: '2 the proxy answering nothing: "Connection Lost" shows; passing again: the page is back and a port typed ' +
      'is applied',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(page, behind + '/stream');
      const stopped = Date.now();
      proxy.stop();
      await page.locator('.kv-overlay', { hasText: 'Connection Lost' }).waitFor({ timeout: 20000 });
      const shownAfter = Date.now() - stopped;
      await page.screenshot({ path: path.join(artefacts, 'proxy_server_away.png') });
      proxy.start();
      const back = Date.now();
      await until(async () => (await page.locator('.kv-overlay').count()) === 0 &&
        (await page.locator('.kv-navbar').count()) > 0, 30000, 'the page did not come back');
      await waitForBoot(page);
      await until(() => page.evaluate(() => document.querySelector('.kv-sections')), 10000, 'no sections');
      const backAfter = Date.now() - back;
      const typed = await typePort();
      console.log(`     the proxy answering nothing: "Connection Lost" after ${shownAfter} ms; passing again: the ` +
        `page back after ${backAfter} ms, ${typed.value} applied in ${typed.ms} ms`);
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
