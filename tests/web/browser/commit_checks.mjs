// Nothing the operator types is lost or applied late, and every refusal says
// why, in headless chromium against a running build/kovalink: a destination
// port typed and left through a navigation link reaches /json-1/ while the
// other page shows, a refused one is told and never sent, a port typed and
// not committed makes the browser ask before a reload or a closed tab and is
// never sent when the page goes; number fields outside their range show the
// range and send nothing; a whole-number slider refuses a fraction, and
// one the encoder refused stays in its field with the reason; the
// legacy overview's web-port field refuses "abc" and "70000" with a message;
// the meter bar's scope zooms where it is; an empty address passed by stays
// unmarked; Escape closes the log; a new row's interface shows "Automatic",
// the route it sends through.
// Usage: node commit_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openPage, recordUpdatesSent, sectionField as field,
  sectionFieldError as fieldError, serverRoutes, until, valuesSent, waitForBoot,
} from './harness.mjs';
import { notices } from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const ROW0 = { ip: 4317, port: 4417 };
const ROW1 = { ip: 4318, port: 4418, nic: 4654 };
const WEB_PORT = 525;
const WEB_GROUP = 10184; // the legacy menu entry of the web interface
const METER_SCOPE = 10252; // the output's scope in the meter bar
const ZOOM_CENTRE = 32768; // the zoom word of no step; a press is 10 steps
const ZOOM_STEP = 10;
const CORRECTION = 4588; // the error correction's size: a whole number of packets
const PORT_ERROR = 'a port is 1 to 65535';
const PORT_NOT_A_NUMBER = 'not a number: ' + PORT_ERROR;
fs.mkdirSync(artefacts, { recursive: true });

const { json, jsonValue } = jsonReader(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const main = await openPage(browser);
// Every update request the page sends.
const { sent, carried } = recordUpdatesSent(main.page);

// A page of the application with every field shown.
const openApp = (page, where) => openAppPage(page, base + where);

const navLink = (page, to) => page.locator(`.kv-nav-left a[href="${to}"]`);

async function typeInto(page, id, text) {
  await field(page, id).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text, { delay: 20 });
}

const checks = [
  {
    name: '1 a port typed and left through a navigation link is in /json-1/ within 1 s while the other page shows; ' +
      'nothing is sent when its page shows again',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await json([], { [ROW0.port]: '8854' });
      await openApp(page, '/stream');
      await until(async () => (await field(page, ROW0.port).inputValue()) === '8854', 5000, 'port not 8854');
      const from = sent.length;
      await typeInto(page, ROW0.port, '9100');
      const clicked = Date.now();
      await navLink(page, '/soundcards').click();
      let seen;
      await until(async () => (seen = await jsonValue(ROW0.port)) === '9100', 1000,
        () => `/json-1/ has ${seen}, not 9100, 1 s after the click`);
      const ms = Date.now() - clicked;
      expect(page.url().endsWith('/soundcards'), 'URL ' + page.url());
      expect((await field(page, ROW0.port).count()) === 0, 'the Stream page still shows');
      console.log(`     /json-1/ had 9100 ${ms} ms after the click, on ${new URL(page.url()).pathname}`);
      // Back on the Stream page: the port shows the value the server took. The
      // write went out while the other page showed; what follows is at most
      // the exchange's repeats of it until its replies count it down.
      const back = sent.length;
      await navLink(page, '/stream').click();
      await until(async () => (await field(page, ROW0.port).inputValue()) === '9100', 5000, 'the port is not 9100');
      await page.waitForTimeout(1000);
      const carriers = sent.slice(from).filter((x) => valuesSent([x.text], ROW0.port).length);
      const times = carriers.map((x) => x.at - clicked);
      expect(String([...new Set(carried(from, ROW0.port))]) === '9100', `sent ${carried(from, ROW0.port)}`);
      expect(carriers.length <= 3 && carried(back, ROW0.port).length < carriers.length,
        `records with the port left ${times.join(', ')} ms after the click, ${carried(back, ROW0.port).length} after the return`);
      console.log(`     records with the port left ${times.join(', ')} ms after the click`);
    },
  },
  {
    name: '1 a refused port left through a navigation link is not sent and the operator is told',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const from = sent.length;
      await typeInto(page, ROW0.port, '70000');
      await navLink(page, '/soundcards').click();
      const told = page.locator('.kv-toasts .toast-body', { hasText: '"70000" was not sent' });
      await told.waitFor({ timeout: 5000 });
      const text = (await told.textContent()).trim();
      expect(text.endsWith(': ' + PORT_ERROR), 'the notice says ' + text);
      await page.screenshot({ path: path.join(artefacts, 'commit_not_sent.png') });
      await page.waitForTimeout(1000);
      expect((await jsonValue(ROW0.port)) === '9100', 'the port became ' + (await jsonValue(ROW0.port)));
      expect(carried(from, ROW0.port).length === 0, 'sent ' + carried(from, ROW0.port));
      console.log(`     told: ${text}`);
      await page.locator('.kv-toasts .close').first().click();
    },
  },
  {
    name: '1 a port half typed, then the page reloaded or its tab closed: the browser asks first; leaving sends ' +
      'nothing and the port stays, staying keeps the text',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      await until(async () => (await field(page, ROW0.port).inputValue()) === '9100', 5000, 'port not 9100');
      // Staying: a half-typed port and a refused one stay in the field, unsent.
      for (const text of ['2250', '0']) {
        const from = sent.length;
        await typeInto(page, ROW0.port, text);
        const asked = [];
        const stay = (d) => {
          asked.push(d.type());
          d.dismiss().catch(() => {});
        };
        page.on('dialog', stay);
        const guiBefore = await page.evaluate(() => window.GUI_INDEX);
        await page.reload({ timeout: 3000 }).catch(() => {});
        await until(() => asked.length > 0, 5000, `"${text}": the browser did not ask`);
        page.off('dialog', stay);
        expect(asked[0] === 'beforeunload', `"${text}": asked ${asked}`);
        expect((await page.evaluate(() => window.GUI_INDEX)) === guiBefore, `"${text}": the page went`);
        expect((await field(page, ROW0.port).inputValue()) === text, `"${text}": the field lost its text`);
        await page.waitForTimeout(500);
        expect(carried(from, ROW0.port).length === 0, `"${text}": sent ${carried(from, ROW0.port)}`);
        expect((await jsonValue(ROW0.port)) === '9100', `"${text}": the port became ${await jsonValue(ROW0.port)}`);
        await field(page, ROW0.port).focus();
        await page.keyboard.press('Escape');
      }
      // Leaving by a reload: nothing is sent, the new page shows the port as it was.
      const from = sent.length;
      await typeInto(page, ROW0.port, '2250');
      const asked = [];
      const leave = (d) => {
        asked.push(d.type());
        d.accept().catch(() => {});
      };
      page.on('dialog', leave);
      await page.reload();
      page.off('dialog', leave);
      await waitForBoot(page);
      expect(asked[0] === 'beforeunload', 'the reload did not ask: ' + asked);
      await until(() => page.evaluate(() => document.querySelector('.kv-sections')), 10000, 'no sections');
      await until(async () => (await field(page, ROW0.port).inputValue()) === '9100', 5000,
        'the reloaded page does not show 9100');
      await page.waitForTimeout(500);
      expect(carried(from, ROW0.port).length === 0, 'the reload sent ' + carried(from, ROW0.port));
      expect((await jsonValue(ROW0.port)) === '9100', 'after the reload the port is ' + (await jsonValue(ROW0.port)));
      console.log(`     "2250" typed, reload accepted at the browser's question: the port stays ${await jsonValue(ROW0.port)}, nothing sent`);

      // Leaving by closing the tab.
      const tab = await openPage(browser);
      const tabSent = recordUpdatesSent(tab.page);
      await openApp(tab.page, '/stream');
      await until(async () => (await field(tab.page, ROW0.port).inputValue()) === '9100', 5000, 'port not 9100');
      await typeInto(tab.page, ROW0.port, '2250');
      const closeAsked = [];
      tab.page.on('dialog', (d) => {
        closeAsked.push(d.type());
        d.accept().catch(() => {});
      });
      await tab.page.close({ runBeforeUnload: true });
      await until(() => tab.page.isClosed(), 10000, 'the tab did not close');
      await tab.context.close();
      await page.waitForTimeout(1000);
      expect(closeAsked[0] === 'beforeunload', 'closing did not ask: ' + closeAsked);
      expect(tabSent.carried(0, ROW0.port).length === 0, 'the closed tab sent ' + tabSent.carried(0, ROW0.port));
      expect((await jsonValue(ROW0.port)) === '9100', 'after closing the tab the port is ' + (await jsonValue(ROW0.port)));
      console.log(`     "2250" typed, tab closed and the browser's question accepted: the port stays ${await jsonValue(ROW0.port)}, nothing sent`);
    },
  },
  {
    name: '2 number fields below, inside and above their range: outside, an inline error names the range and ' +
      '/json-1/ stays as it was; inside, the value is taken',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      // The rate limit (0 to 512) is shown above the stream's rate, which the
      // rows before it change: its range is read when its row comes, from the
      // number /json-1/ shows and the value it holds.
      const rate = 4590;
      const rateRow = async () => {
        const a = (await json([rate]))[rate];
        const low = Number(a.text.split('|')[1].split(' ')[0]) - Number(a.value);
        const high = low + 512;
        return ['/stream', rate, String(low - 1), String(low + 10), String(high + 1), `${low} to ${high}`, `${low + 10} kbit/s`];
      };
      const table = [
        // page, element, below, inside, above, the error, what the field shows once it took the inside value
        ['/stream', 4169, '-5', '2.5', '99', '0.0 to 5.0', '2.5 sec'],
        ['/stream', 4588, '-1', '30', '256', '0 to 255', '30 packets'],
        rateRow,
        ['/stream', ROW0.port, '0', '9300', '70000', PORT_ERROR, '9300'],
        ['/soundcards', 542, '-3', '6', '40', '0.00 to 32.00', '+6.00 dB (199.5%)'],
      ];
      const shown = [];
      for (const row of table) {
        const [where, id, below, inside, above, error, after] = typeof row === 'function' ? await row() : row;
        await openApp(page, where);
        const input = field(page, id);
        await input.waitFor({ state: 'visible', timeout: 5000 });
        for (const [text, ok] of [[below, false], [above, false], [inside, true]]) {
          const before = (await json([id]))[id];
          const from = sent.length;
          await typeInto(page, id, text);
          await page.keyboard.press('Tab');
          if (ok) {
            await until(async () => (await json([id]))[id].value !== before.value, 5000, `${id} "${text}" was not taken`);
            let shows;
            await until(async () => (shows = await input.inputValue()) === after, 5000,
              () => `${id} shows "${shows}", not "${after}"`);
            expect(!(await fieldError(page, id).count()), `${id} "${text}": an error shows`);
            continue;
          }
          await fieldError(page, id).waitFor({ state: 'visible', timeout: 3000 });
          const message = (await fieldError(page, id).textContent()).trim();
          expect(message === error, `${id} "${text}": error "${message}", not "${error}"`);
          expect(await input.evaluate((e) => e.getAttribute('aria-invalid') === 'true'), `${id} "${text}": not marked`);
          if (shown.length === 0) await page.screenshot({ path: path.join(artefacts, 'commit_range_error.png') });
          shown.push(`${id} ${text}: ${message}`);
          await page.waitForTimeout(600);
          const now = (await json([id]))[id];
          expect(now.value === before.value && now.text === before.text, `${id} "${text}": /json-1/ became ${JSON.stringify(now)}`);
          expect(carried(from, id).length === 0, `${id} "${text}": sent ${carried(from, id)}`);
          await input.focus();
          await page.keyboard.press('Escape');
        }
      }
      console.log('     ' + shown.join('; '));
    },
  },
  {
    name: '3 the legacy overview\'s web-port field: "abc" and "70000" show a message, the live value again, and change nothing',
    needs: ['update', 'json'],
    async run() {
      const legacy = await openPage(browser);
      try {
        const { page } = legacy;
        const requests = [];
        page.on('request', (r) => { if (/\/update-?\d+\//.test(r.url())) requests.push(new URL(r.url()).pathname); });
        await page.goto(base + '/st');
        const left = () => page.frame({ name: 'left' });
        const right = () => page.frame({ name: 'right' });
        await until(() => left() && right(), 5000, 'no frames');
        await left().locator(`a[href^="../left/${WEB_GROUP}?"]`).click();
        await until(() => right().url().includes(`/right/${WEB_GROUP},`), 10000, 'right frame ' + right().url());
        const input = () => right().locator(`#slider_${WEB_PORT}`);
        await until(async () => (await input().count()) === 1, 10000, 'no web-port field');
        const live = await jsonValue(WEB_PORT);
        await until(async () => (await input().inputValue()) === live, 10000, 'the field does not show ' + live);
        for (const [text, key, error] of [['abc', 'Enter', PORT_NOT_A_NUMBER], ['70000', 'Tab', PORT_ERROR]]) {
          const from = requests.length;
          await input().click();
          await input().fill(text);
          await input().press(key);
          const reason = right().locator(`#dec_error_${WEB_PORT}`);
          await until(async () => (await reason.textContent()).includes(PORT_ERROR), 3000, `"${text}": no message`);
          const message = (await reason.textContent()).trim();
          expect(message === `"${text}": ${error}`, `"${text}": the message is "${message}"`);
          expect((await input().inputValue()) === live, `"${text}": the field shows "${await input().inputValue()}"`);
          await page.waitForTimeout(1000);
          expect((await jsonValue(WEB_PORT)) === live, `"${text}": the port became ${await jsonValue(WEB_PORT)}`);
          const out = valuesSent(requests.slice(from), WEB_PORT);
          expect(out.length === 0, `"${text}": sent ${out}`);
          console.log(`     "${text}" + ${key}: ${message}; the field shows ${live} again`);
        }
        await page.screenshot({ path: path.join(artefacts, 'legacy_web_port_refused.png') });
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '4 "Zoom in" on the meter bar\'s scope changes the time span shown and not the URL; no Revert or Flat on it',
    needs: ['update'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      const scope = page.locator(`.kv-meter-bar .kv-element[data-id="${METER_SCOPE}"] .kv-canvas-wrap`);
      await scope.hover();
      const span = scope.locator('.kv-canvas-span');
      // The span the scope's first drawn record carried ("n/a" until then:
      // on a loaded machine that record comes well after the page shows).
      await until(async () => (await span.count()) && /\d/.test(await span.textContent()), 5000, 'no time span shown');
      const before = (await span.textContent()).trim();
      const url = page.url();
      // A press is judged by the reply to the request that carried it: the
      // page sends its next request as a reply comes, before it reads it,
      // so once a request without the zoom step follows the one with it (a
      // busy or unanswered request goes again as it was) the span shown is
      // the one that reply carried.
      const press = async (label, step) => {
        const from = sent.length;
        await scope.locator('button', { hasText: label }).click();
        const carrier = new RegExp(`/${METER_SCOPE},\\d+,\\d+,\\d+,\\d+,${ZOOM_CENTRE + step}(/|$)`);
        const carries = (x) => carrier.test(x.text);
        await until(() => sent.slice(from).some(carries), 10000,
          `"${label}": no request carried its zoom step (the click was lost)`);
        await until(() => { const after = sent.slice(from); return !carries(after[after.length - 1]); }, 10000,
          `"${label}": no reply to the request with its zoom step`);
        return (await span.textContent()).trim();
      };
      const after = await press('Zoom in', -ZOOM_STEP);
      expect(after !== before, `"Zoom in": the span stays ${before} after the reply to its step`);
      expect(page.url() === url, `the URL became ${page.url()}`);
      expect((await scope.locator('button', { hasText: /^(Revert|Flat)$/ }).count()) === 0, 'Revert or Flat shown');
      await page.screenshot({ path: path.join(artefacts, 'meter_bar_zoom.png') });
      const back = await press('Zoom out', ZOOM_STEP);
      expect(back === before, `"Zoom out": the span shows ${back}, not ${before}, after the reply to its step`);
      expect(page.url() === url, `the URL became ${page.url()}`);
      // The block's heading still leads to its page.
      await page.locator('.kv-meter-bar .kv-meter-link').first().click();
      await until(() => page.url().endsWith('/soundcards'), 5000, 'the heading leads to ' + page.url());
      console.log(`     ${before} -> ${after} -> ${before}, URL ${new URL(url).pathname} throughout`);
    },
  },
  {
    name: '5 an empty address passed by is not marked; Escape closes the log; a new row\'s interface shows ' +
      '"Automatic", the route it sends through',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      const rows = page.locator('.kv-list-row .kv-list-delete:visible');
      if ((await rows.count()) < 2) await page.locator('.kv-list-add').click();
      await until(async () => (await field(page, ROW1.ip).count()) === 1, 5000, 'no second row');
      expect((await jsonValue(ROW1.ip)) === '', 'the new row has an address');
      await field(page, ROW1.ip).click();
      await page.keyboard.press('Tab');
      await page.waitForTimeout(300);
      expect(!(await fieldError(page, ROW1.ip).count()), 'an error shows');
      expect(!(await field(page, ROW1.ip).evaluate((e) => e.classList.contains('is-invalid'))), 'marked red');

      // The interface of a row made through "Add item" is "Automatic", the
      // route it sends through (the log says so when it is switched on), as
      // /json-1/ reports; a choice of the list is shown as its entry.
      const nic = page.locator(`.kv-element[data-id="${ROW1.nic}"] select`);
      const shown = () => nic.evaluate((s) => ({ value: s.value, text: s.selectedIndex >= 0 ? s.options[s.selectedIndex].text : '' }));
      let last;
      await until(async () => {
        last = { shown: await shown(), served: (await json([ROW1.nic]))[ROW1.nic] };
        return last.served.value === 'Automatic' && last.served.text === 'NIC|Automatic' && last.shown.text === 'Automatic';
      }, 5000, () => `the new row's interface: ${JSON.stringify(last)}`);
      const fresh = last;
      await nic.selectOption({ label: 'Automatic' });
      await page.reload();
      await waitForBoot(page);
      await until(async () => (last = await shown()).text === 'Automatic', 5000,
        () => `after a reload the interface shows ${JSON.stringify(last)}`);
      console.log(`     a new row's interface shows "${fresh.shown.text}" (/json-1/: value "${fresh.served.value}", ` +
        `text "${fresh.served.text}"), also after a reload`);

      const log = page.locator('.kv-log-button');
      await log.click();
      await page.locator('.kv-log-popup').waitFor({ timeout: 3000 });
      await page.keyboard.press('Escape');
      await page.locator('.kv-log-popup').waitFor({ state: 'detached', timeout: 3000 });
      expect(await log.evaluate((b) => b === document.activeElement), 'the focus is not on the log button');
    },
  },
  {
    name: '6 a whole-number slider\'s field refuses "12.5" and "1e2" (not a whole number) and sends nothing; a page ' +
      'that takes its number for a decimal one sends "12.5": the encoder refuses it, the text stays in the field, ' +
      'marked, with the reason, the operator is told, and the value stays',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const id = CORRECTION;
      await openApp(page, '/stream');
      const input = field(page, id);
      await input.waitFor({ state: 'visible', timeout: 5000 });
      const shown = [];
      for (const text of ['12.5', '1e2']) {
        const before = (await json([id]))[id];
        const from = sent.length;
        await typeInto(page, id, text);
        await page.keyboard.press('Enter');
        await fieldError(page, id).waitFor({ state: 'visible', timeout: 3000 });
        const message = (await fieldError(page, id).textContent()).trim();
        expect(message === 'not a whole number', `"${text}": error "${message}"`);
        expect((await input.inputValue()) === text, `"${text}": the field holds "${await input.inputValue()}"`);
        await page.waitForTimeout(600);
        expect(carried(from, id).length === 0, `"${text}": sent ${carried(from, id)}`);
        expect((await json([id]))[id].value === before.value, `"${text}": /json-1/ changed`);
        shown.push(`"${text}": ${message}, not sent`);
        await input.focus();
        await page.keyboard.press('Escape');
      }
      // A page whose declaration of the slider shows its number with a
      // decimal ("20.0", as a page of another version might): its field
      // takes "12.5", and the encoder is the one to refuse it.
      const other = await openPage(browser);
      try {
        await other.page.route(/\/objects\.js$/, async (r) => {
          const answer = await r.fetch();
          const body = (await answer.text())
            .replace(new RegExp(`(AddSlider\\(${id},[^\\n]*?\\],(?:true|false),")(-?\\d+)(")`), '$1$2.0$3');
          await r.fulfill({ response: answer, body });
        });
        const theirs = recordUpdatesSent(other.page);
        await openApp(other.page, '/stream');
        const before = (await json([id]))[id];
        const otherInput = field(other.page, id);
        await otherInput.waitFor({ state: 'visible', timeout: 5000 });
        await typeInto(other.page, id, '12.5');
        await other.page.keyboard.press('Enter');
        await until(() => theirs.carried(0, id).includes('12.5'), 10000, '"12.5" was not sent');
        let seen = {};
        await until(async () => {
          seen = {
            text: await otherInput.inputValue(),
            marked: await otherInput.evaluate((e) => e.getAttribute('aria-invalid') === 'true'),
            reason: (await fieldError(other.page, id).count()) ? (await fieldError(other.page, id).textContent()).trim() : '',
          };
          return seen.text === '12.5' && seen.marked && seen.reason === 'Not applied: not a whole number';
        }, 10000, () => `the refused "12.5": ${JSON.stringify(seen)}`);
        let told = [];
        await until(async () => (told = told.concat(await notices(other.page))).some((t) => t.startsWith('"12.5" was not applied to ')),
          10000, () => `not told: ${JSON.stringify(told)}`);
        const after = (await json([id]))[id];
        expect(after.value === before.value && after.text === before.text, `/json-1/ became ${JSON.stringify(after)}`);
        await other.page.screenshot({ path: path.join(artefacts, 'commit_not_a_number.png') });
        // Escape drops it: the live number shows.
        await otherInput.focus();
        await other.page.keyboard.press('Escape');
        await until(async () => (await otherInput.inputValue()) !== '12.5' && !(await fieldError(other.page, id).count()),
          5000, 'Escape left the refused text');
        shown.push(`the encoder refused "12.5": the field keeps it with "${seen.reason}"; told: ${told.join(' / ')}`);
      } finally {
        await other.context.close();
      }
      console.log('     ' + shown.join('; '));
    },
  },
];

await finishRun({
  checks, available, browser, server,
  consoleErrors: () => main.record.errors.filter((e) => !/favicon|Failed to load resource/.test(e)),
});
