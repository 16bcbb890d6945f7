// The web application in headless chromium against a running build/kovalink:
// boot, navigation, a setting kept across a restart, the destination list,
// advanced entries, the WebSocket frames, a lost server and an expired
// session. Usage: node app_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, finishRun, launch, openPage, serverRoutes, until, waitForBoot, within } from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const SESSION_SLOTS = 13;
const PORT_ID = 4417; // port of destination 1
fs.mkdirSync(artefacts, { recursive: true });

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
let main;

const label = (page, id) => page.evaluate((i) => window.WIDGET[i].text.label[0], id);
const fieldValue = (page, id) => page.evaluate((i) => {
  const input = document.querySelector(`.kv-element[data-id="${i}"] input, .kv-element[data-id="${i}"] .kv-text-value`);
  return input ? (input.value !== undefined ? input.value : input.textContent) : null;
}, id);

// Waits until the page shows a text (case as written), or one of several.
async function shows(page, texts, ms) {
  const any = [].concat(texts);
  let body = '';
  await until(async () => {
    body = await page.evaluate(() => document.body.innerText).catch(() => '');
    return any.some((text) => body.includes(text));
  }, ms, () => `the page does not show "${any.join('" or "')}": ${body.slice(0, 300).replace(/\s+/g, ' ')}`);
}

const checks = [
  {
    name: '1 boot: the loading text goes, the title is the top element, GUI_INDEX in range, no console error',
    async run() {
      main = await openPage(browser);
      const { page, record } = main;
      await page.goto(base + '/');
      await waitForBoot(page);
      expect(!(await page.content()).includes('Loading. Just a sec!'), 'the loading text stays');
      const title = await page.title();
      expect(title && title === (await label(page, 11030)), `title "${title}"`);
      const gui = Number(await page.evaluate(() => window.GUI_INDEX));
      expect(gui >= 1 && gui <= 32767, `GUI_INDEX ${gui}`);
      await page.waitForTimeout(1500);
      // Without the update route the exchange fails, and says so.
      if (available.update) expect(record.errors.length === 0, 'console errors: ' + record.errors.join(' | '));
      else console.log('     (console errors not checked: no update route yet)');
    },
  },
  {
    name: '2 navigation: five items, a click changes the URL without a reload, a reload boots again',
    needs: ['update'],
    async run() {
      const { page } = main;
      const items = await page.locator('.kv-nav-left > .nav-item').count();
      expect(items === 5, `${items} navigation items`);
      await page.evaluate(() => { window.__notReloaded = true; });
      await page.locator('.kv-nav-left a[href="/soundcards"]').click();
      await until(() => page.url().endsWith('/soundcards'), 2000, 'URL ' + page.url());
      expect(await page.evaluate(() => window.__notReloaded === true), 'the page reloaded');
      await page.reload();
      await waitForBoot(page);
      expect(page.url().endsWith('/soundcards'), 'URL after reload ' + page.url());
      expect(await page.locator('.kv-element[data-id="10389"]').count() === 1, 'the scope 10389 is not on the page');
    },
  },
  {
    name: '8 WebSocket: the URL ends in //websocket/ and every received frame starts 00 00',
    needs: ['update'],
    async run() {
      const { record } = main;
      await until(() => record.frames.length >= 5, 5000, `${record.frames.length} frames`);
      expect(record.sockets.length > 0 && record.sockets.every((u) => u.endsWith('//websocket/')), 'sockets ' + record.sockets);
      const bad = record.frames.filter((f) => f.length < 2 || f[0] !== 0 || f[1] !== 0);
      expect(bad.length === 0, `${bad.length} of ${record.frames.length} frames do not start 00 00`);
    },
  },
  {
    name: '5 advanced entries stay hidden until their chevron is clicked',
    needs: ['update'],
    async run() {
      const { page } = main;
      await page.locator('.kv-nav-left a[href="/security"]').click();
      const key = page.locator('.kv-element[data-id="5350"]');
      await key.waitFor({ state: 'attached' });
      expect(!(await key.isVisible()), 'the key is shown before the chevron');
      await page.locator('.kv-advanced-toggle[title="Show advanced settings"]').click();
      await key.waitFor({ state: 'visible', timeout: 2000 });
      await page.locator('.kv-advanced-toggle[title="Hide advanced settings"]').click();
      await key.waitFor({ state: 'hidden', timeout: 2000 });
    },
  },
  {
    name: '4 one destination cannot be deleted; "Add item" gives two deletable rows',
    needs: ['update'],
    async run() {
      const { page } = main;
      await page.locator('.kv-nav-left a[href="/stream"]').click();
      const rows = page.locator('.kv-list-row .kv-list-delete:visible');
      await until(async () => (await rows.count()) === 1, 5000, 'not one delete button');
      expect(await rows.first().isDisabled(), 'the only destination can be deleted');
      await page.locator('.kv-list-add').click();
      await until(async () => (await rows.count()) === 2, 3000, `${await rows.count()} delete buttons after Add item`);
      await until(async () => !(await rows.nth(0).isDisabled()) && !(await rows.nth(1).isDisabled()), 3000, 'rows not deletable');
      await page.screenshot({ path: path.join(artefacts, 'stream.png'), fullPage: true });
      await rows.nth(1).click();
      await until(async () => (await rows.count()) === 1, 3000, 'the second row stays after delete');
    },
  },
  {
    name: '3 destination 1 port 9000: in /json-1/ within 1 s, in the settings file after SIGTERM, shown after a restart',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const input = page.locator(`.kv-element[data-id="${PORT_ID}"] input`);
      await input.fill('9000');
      // A field is sent when the operator commits it.
      await input.press('Enter');
      const t0 = Date.now();
      // The route answers only the elements a request names.
      const portAnswer = async () => (await (await fetch(`${base}/json-1/${encodeURIComponent(`{"${PORT_ID}":{}}`)}`)).text());
      await until(async () => (await portAnswer()).includes('"value": "9000"'), 1000, '9000 not in /json-1/ within 1 s: ' + (await portAnswer()));
      console.log(`     /json-1/ showed 9000 after ${Date.now() - t0} ms`);
      const status = await server.stop();
      expect(status === 0, 'exit status ' + status);
      const settings = fs.readFileSync(path.join(home, 'Kovalink_Encoder.ini'), 'latin1');
      expect(/Port 0=9000\r?$/m.test(settings), 'settings file: ' + settings.split('\n').filter((l) => /Port/.test(l)).join(' | '));
      // The page reloads itself when it sees the server back, and a reload of
      // ours could meet that one: the driver then found the page aborted or
      // detached, and once could not navigate it again. The restarted server
      // is shown in a new page, which the later checks use.
      await within(30000, 'closing the page', main.context.close());
      await server.start();
      main = await openPage(browser);
      const shown = main.page;
      await shown.goto(base + '/stream');
      await waitForBoot(shown);
      await until(async () => (await fieldValue(shown, PORT_ID)) === '9000', 5000, 'port after restart: ' + (await fieldValue(shown, PORT_ID)));
    },
  },
  {
    name: '10 the element declarations answered busy (503) twice: the page asks them again, boots with its session ' +
      'and draws its values; it never says its session expired',
    needs: ['update'],
    async run() {
      const busy = await openPage(browser);
      const { page } = busy;
      let asked = 0;
      await page.route('**/objects.js*', (route) => {
        asked++;
        if (asked <= 2) return route.fulfill({ status: 503, contentType: 'text/html', body: 'Server busy, please retry' });
        return route.continue();
      });
      await page.goto(base + '/stream');
      await waitForBoot(page);
      let value = null;
      await until(async () => {
        value = await fieldValue(page, PORT_ID);
        return value && /^[0-9]+$/.test(value);
      }, 10000, () => `the port field shows ${JSON.stringify(value)} after ${asked} request(s) of the declarations`);
      const body = await page.evaluate(() => document.body.innerText);
      expect(!body.includes('Session expired'), 'the page says: ' + body.slice(0, 200).replace(/\s+/g, ' '));
      expect(asked === 3, `the declarations were asked ${asked} time(s)`);
      expect(Number(await page.evaluate(() => window.GUI_INDEX)) >= 1, 'no session');
      console.log(`     the declarations asked ${asked} times; the port field shows ${value}`);
      await within(30000, 'closing the page', busy.context.close());
    },
  },
  {
    name: '9 a stopped server shows "Connection Lost"; the first of 14 sessions is headed "Session expired", says ' +
      'so without a status code and offers "Renew session", which brings the port still typed in row 1 back there, ' +
      'marked',
    needs: ['update', 'json'],
    async run() {
      const { page, context } = main;
      await page.goto(base + '/stream');
      await waitForBoot(page);
      // A port typed in row 1 and not sent (the field keeps the focus).
      const portJson = async () => (await (await fetch(`${base}/json-1/${encodeURIComponent('{"4417":{}}')}`)).json())[4417];
      const before = (await portJson()).value;
      const port = page.locator('main .kv-sections .kv-element[data-id="4417"] input.kv-text-field').first();
      await port.click();
      await port.press('Control+a');
      await port.pressSequentially('22577');
      // The first page's script is held while the others open, as a browser
      // holds a tab in the background: its session is the one that ages most.
      const debug = await within(30000, 'a CDP session', context.newCDPSession(page));
      const send = (command) => within(30000, command, debug.send(command));
      await send('Debugger.enable');
      await send('Debugger.pause');
      const others = [];
      for (let i = 0; i < SESSION_SLOTS; i++) {
        const o = await openPage(browser, { viewport: { width: 800, height: 600 } });
        await o.page.goto(base + '/system_info');
        await waitForBoot(o.page);
        others.push(o);
      }
      await send('Debugger.resume');
      await send('Debugger.disable');
      // Hang guards widened by the machine's load (until): fourteen pages
      // on a loaded machine take their time; the page's overlay is told if
      // they run out.
      // The expired session's words: "Session expired" from a WebSocket, the
      // status text and "; session expired" over HTTP, where a page held
      // this long on a loaded machine may have gone.
      await shows(page, 'Session expired', 10000);
      await shows(page, 'Renew session', 2000);
      // The server answered: the overlay says why, not that it is gone, and
      // in words (no status code).
      const heading = await page.locator('.kv-overlay .card-title').innerText();
      expect(heading === 'Session expired', 'the 409 overlay is headed "' + heading + '"');
      const words = await page.locator('.kv-overlay .kv-overlay-text').innerText();
      expect(!/\b409\b|SESSION ERROR|Conflict/.test(words) && /comes back marked in its row/.test(words),
        `the overlay says "${words}"`);
      await page.screenshot({ path: path.join(artefacts, 'session_expired.png') });
      // Renewed: the port comes back in row 1, marked as not sent, and is
      // not applied until sent.
      await page.getByRole('button', { name: 'Renew session' }).click();
      await until(async () => (await port.inputValue().catch(() => '')) === '22577' &&
        (await port.evaluate((e) => e.classList.contains('kv-row-refused')).catch(() => false)), 15000,
      async () => `row 1's port shows "${await port.inputValue().catch((e) => e.message)}" after the renewal; the ` +
        `page says: ${(await page.evaluate(() => document.body.innerText).catch(() => '')).slice(0, 300)}`);
      const reason = await page.locator('main .kv-element[data-id="4417"] .kv-field-error').innerText();
      expect(/still being typed when this page's session expired/.test(reason), `row 1's port says "${reason}"`);
      const now = await portJson();
      expect(now.value === before && before !== '22577', `the port kept applied: ${JSON.stringify(now)} (was ${before})`);
      for (const o of others) await within(30000, 'closing a page', o.context.close());
      const last = others.length;
      expect(last === 13, 'contexts');
      const lost = await openPage(browser);
      await lost.page.goto(base + '/stream');
      await waitForBoot(lost.page);
      await server.stop();
      await shows(lost.page, 'Connection Lost', 10000);
      await shows(lost.page, 'Attempting to reconnect', 10000);
      await lost.page.screenshot({ path: path.join(artefacts, 'connection_lost.png') });
    },
  },
];

await finishRun({ checks, available, browser, server });
