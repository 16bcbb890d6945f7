// What the operator sees and sends, in headless chromium against a running
// build/kovalink: every switch of every page shows the word of its value
// (as /json-1/ reports it) before and after a reload, and so does the
// legacy overview's picture; a destination typed key by key is sent once,
// when the field is left; bad addresses and ports are shown as errors and
// never sent; after a server restart the page is back on its WebSocket.
// Usage: node field_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openPage, serverRoutes, until, valuesSent, waitForBoot,
} from './harness.mjs';
import { Kovalink, slowdown } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const PAGES = ['/stream', '/soundcards', '/security', '/gps', '/system_info'];
const WEB_ENABLE_ID = 524; // turning it off would end the test's own access
const ROW0 = { enabled: 4217, ip: 4317, port: 4417 };
const ADDRESS_ERROR = 'not an IPv4 or IPv6 address or host name';
const PORT_ERROR = 'a port is 1 to 65535';
const PORT_NOT_A_NUMBER = 'not a number: ' + PORT_ERROR;
fs.mkdirSync(artefacts, { recursive: true });

const { json, jsonValue } = jsonReader(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const main = await openPage(browser);
const sent = [];
main.page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))));

// A page of the application with every field shown.
const openApp = (page, where) => openAppPage(page, base + where);

// The switches a page shows: ID, whether it can be toggled, the box state
// and the word beside it (none for a switch drawn as an icon button, which
// shows its value by its look).
const switchesOn = (page) => page.evaluate(() => {
  const shown = (e) => e.offsetParent !== null;
  const boxes = Array.from(document.querySelectorAll('.kv-element .custom-switch')).filter(shown).map((s) => {
    const box = s.querySelector('input[type=checkbox]');
    return { id: Number(s.closest('.kv-element').dataset.id), disabled: box.disabled, checked: box.checked,
      word: s.querySelector('label').textContent.trim() };
  });
  const icons = Array.from(document.querySelectorAll('.kv-type-11 button.kv-icon-button, .kv-type-16 button.kv-icon-button'))
    .filter(shown).map((b) => ({ id: Number(b.closest('.kv-element').dataset.id), disabled: b.disabled,
      checked: !b.classList.contains('kv-off'), icon: true }));
  return boxes.concat(icons);
});

const switchControl = (page, s) => page.locator(s.icon ? `.kv-element[data-id="${s.id}"] button.kv-icon-button`
  : `.kv-element[data-id="${s.id}"] .custom-switch label`);

// Clicks a switch; false when it is hidden or goes hidden before the click
// lands (an enable rule redrawn after a neighbour's change).
async function clickIfShown(page, s) {
  const control = switchControl(page, s).first();
  let failure = null;
  for (let attempt = 0; attempt < 3; ++attempt) {
    if (!(await control.isVisible())) return false;
    try {
      await control.click({ timeout: 10000 });
      return true;
    } catch (e) {
      failure = e;  // still shown: a busy page, tried again
    }
  }
  if (!(await control.isVisible())) return false;
  throw failure;
}

// Waits until the switch shows the word of the value /json-1/ reports, and
// returns what it shows. A switch the server reports inactive is one the
// page hides by its state (it may have been drawn for a moment before the
// first update): then { hidden: true }. want (when given): the state a
// click asked for, which the page and the server agree on once its write is
// applied; before that both may still show the state before the click.
async function switchAgrees(page, id, want = undefined) {
  let last;
  await until(async () => {
    const s = (await switchesOn(page)).find((x) => x.id === id);
    const { value, active } = (await json([id]))[id];
    last = { ...s, json: value, active };
    if (!s) return active === '0';
    return (s.icon || s.word === (s.checked ? 'YES' : 'NO')) && String(Number(s.checked)) === value &&
      (want === undefined || s.checked === want);
  }, 5000, () => `switch ${id}${want === undefined ? '' : ` (clicked to ${want})`}: ${JSON.stringify(last)}`);
  return last.id === undefined ? { hidden: true } : last;
}

// Puts back the value a switch had before a click the page's state made
// moot (what, and so what), for the checks after it, and says so.
async function putBack(id, start, what, outcome) {
  const value = await jsonValue(id);
  if (value !== start.json) await json([], { [id]: start.json });
  console.log(`     switch ${id} ${what} (its value then ${value}): ${outcome}`);
}

let errorsBeforeRestart = null;
const field = (page, id) => page.locator(`.kv-element[data-id="${id}"] input.kv-text-field`);
const fieldError = (page, id) => page.locator(`.kv-element[data-id="${id}"] .kv-field-error`);

const checks = [
  {
    name: '1 every switch of every page, toggled on and off, shows the word of its value before and after a reload, as /json-1/ reports it',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      let toggled = 0;
      for (const where of PAGES) {
        await openApp(page, where);
        const done = new Set();
        for (;;) {
          const next = (await switchesOn(page)).find((s) => !done.has(s.id));
          if (!next) break;
          done.add(next.id);
          const start = await switchAgrees(page, next.id);
          if (start.hidden) {
            console.log(`     switch ${next.id} on ${where} was drawn, then hidden by the page's state: not toggled`);
            continue;
          }
          if (next.disabled || next.id === WEB_ENABLE_ID) continue;
          // The first state was seen on a fresh page; the other one is seen
          // before and after a reload, then the switch goes back. A switch the
          // page showed only for a moment while it redrew (its enable rule
          // hides it) is not the operator's to toggle.
          if (!(await clickIfShown(page, next))) {
            console.log(`     switch ${next.id} on ${where} was hidden by the page's state: not toggled`);
            continue;
          }
          const now = await switchAgrees(page, next.id, !start.checked);
          if (now.hidden) {
            // Hidden by the page's state as the click came (a neighbour's
            // change redrawn): not the operator's to toggle now. What the
            // click wrote, if anything, is put back for the checks after it.
            await putBack(next.id, start, `on ${where} was hidden by the page's state as it was clicked`, 'not toggled');
            continue;
          }
          expect(now.checked === !start.checked, `switch ${next.id} on ${where} did not turn ${!start.checked}`);
          await openApp(page, where);
          const after = await switchAgrees(page, next.id);
          if (after.hidden) {
            // The server made it inactive meanwhile: the switch it follows
            // (toggled back just before) took effect on its rule after the
            // click, which a loaded machine can delay. Not the operator's to
            // see now; what the click wrote is put back.
            await putBack(next.id, start, `on ${where} was made inactive by the switch it follows before the reload ` +
              'drew it', 'its reload not checked');
            continue;
          }
          expect(after.checked === !start.checked, `switch ${next.id} on ${where} after a reload: ${JSON.stringify(after)}`);
          await switchControl(page, after).first().click();
          const back = await switchAgrees(page, next.id, start.checked);
          expect(back.checked === start.checked, `switch ${next.id} on ${where} did not turn back`);
          toggled++;
        }
        console.log(`     ${where}: switches ${[...done].join(', ') || 'none'}`);
      }
      expect(toggled >= 3, `only ${toggled} switches toggled`);
    },
  },
  {
    name: '1 the legacy overview shows each switch in the state /json-1/ reports, before and after a toggle and a reload',
    needs: ['update', 'json'],
    async run() {
      const legacy = await openPage(browser);
      try {
        const { page } = legacy;
        await page.goto(base + '/st');
        const left = () => page.frame({ name: 'left' });
        const right = () => page.frame({ name: 'right' });
        await until(() => left() && right(), 5000, 'no frames');
        await left().waitForSelector('a', { timeout: 10000 });
        const groups = await left().locator('a[href^="../left/"]').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
        // A change can make the page reload itself (the settings it shows
        // may change): a frame between two pages has no picture yet.
        const pictureOn = (id) => right().evaluate((i) => {
          const m = document.getElementById('button_' + i + '_M');
          return m ? /web__widget_on/.test(m.src) : null;
        }, id).catch(() => null);
        const agrees = async (id) => {
          let last;
          await until(async () => {
            last = [await pictureOn(id), await jsonValue(id)];
            return last[0] === (last[1] === '1');
          }, 5000, `legacy switch ${id}: picture on ${last && last[0]}, /json-1/ ${last && last[1]}`);
        };
        let seen = 0;
        for (const href of groups) {
          const group = href.match(/left\/(\d+)/)[1];
          await left().locator(`a[href="${href}"]`).click();
          await until(() => right().url().includes(`/right/${group},`), 10000, 'right frame ' + right().url());
          const ids = await until(async () => {
            try {
              await right().waitForLoadState();
              return await right().locator('img.content-checkbox-gui[id$="_M"]').evaluateAll((els) =>
                els.map((e) => Number(e.id.split('_')[1])));
            } catch {
              return null; // the frame was still loading
            }
          }, 10000, `group ${group} did not load`);
          for (const id of ids) {
            seen++;
            await agrees(id);
            const enabled = await until(() => right().evaluate((i) => {
              const e = document.getElementById('external_' + i);
              return e ? { on: e.className === 'enabled' } : null;
            }, id).catch(() => null), 10000, `no box for ${id}`).then((x) => x.on);
            if (!enabled || id === WEB_ENABLE_ID) continue;
            // Toggle once the client has the value, then back after a reload.
            // A click goes only to a page whose client holds the value that
            // /json-1/ reports; a page that reloads itself meanwhile gets
            // the click again once it has settled.
            const toggleTo = async (want) => {
              for (let tries = 0; tries < 3; tries++) {
                const now = await until(async () => {
                  const value = await jsonValue(id);
                  const held = await right().evaluate((i) => String(Number(window.v[i])), id).catch(() => null);
                  return held === value ? value : null;
                }, 15000, `the client never delivered switch ${id}`);
                if (now === want) return;
                await right().locator(`#external_${id} div.box-text-checkbox`).click().catch(() => {});
                try {
                  await until(async () => (await jsonValue(id)) === want, 8000, '');
                  return;
                } catch { /* not taken: try again */ }
              }
              throw new Error(`switch ${id} did not turn ${want}`);
            };
            const before = await jsonValue(id);
            await toggleTo(before === '1' ? '0' : '1');
            await agrees(id);
            await right().evaluate(() => window.location.reload());
            await right().waitForLoadState();
            await agrees(id);
            await toggleTo(before);
            await agrees(id);
          }
        }
        expect(seen >= 3, `${seen} legacy switches`);
        console.log(`     ${seen} switches in ${groups.length} groups`);
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '2 a destination address and port typed key by key and left with Tab are sent once each; /json-1/ and the log show one change',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await json([], { [ROW0.enabled]: '0', [ROW0.ip]: '::1', [ROW0.port]: '8854' });
      await openApp(page, '/stream');
      await until(async () => (await field(page, ROW0.port).inputValue()) === '8854', 5000, 'port not 8854');
      // Every value /json-1/ reports while the operator types.
      const seen = { ip: ['::1'], port: ['8854'] };
      let polling = true;
      const poller = (async () => {
        while (polling) {
          const a = await json([ROW0.ip, ROW0.port]);
          if (a[ROW0.ip].value !== seen.ip.at(-1)) seen.ip.push(a[ROW0.ip].value);
          if (a[ROW0.port].value !== seen.port.at(-1)) seen.port.push(a[ROW0.port].value);
        }
      })();
      const from = sent.length;
      await field(page, ROW0.ip).click();
      await page.keyboard.type('127.0.0.1', { delay: 120 });
      await page.keyboard.press('Tab');
      expect(await field(page, ROW0.port).evaluate((e) => document.activeElement === e &&
        e.selectionStart === 0 && e.selectionEnd === e.value.length), 'Tab did not select the port');
      await page.keyboard.type('44512', { delay: 120 });
      await page.keyboard.press('Tab');
      await until(async () => seen.port.at(-1) === '44512' && seen.ip.at(-1) === '127.0.0.1', 5000,
        'not applied: ' + JSON.stringify(seen));
      await page.waitForTimeout(500);
      polling = false;
      await poller;
      const ipSent = [...new Set(valuesSent(sent.slice(from), ROW0.ip))];
      const portSent = [...new Set(valuesSent(sent.slice(from), ROW0.port))];
      expect(String(ipSent) === '127.0.0.1' && String(portSent) === '44512', `sent ${ipSent} and ${portSent}`);
      expect(String(seen.ip) === '::1,127.0.0.1' && String(seen.port) === '8854,44512', 'JSON saw ' + JSON.stringify(seen));
      // The destination, switched on now, is added once, with both values.
      const logBefore = server.logText().length;
      await json([], { [ROW0.enabled]: '1' });
      await until(() => /Adding 127\.0\.0\.1:44512 to destinations/.test(server.logText().slice(logBefore)), 5000,
        'the log shows no "Adding 127.0.0.1:44512"');
      await page.waitForTimeout(1000);
      const adds = server.logText().slice(logBefore).match(/Adding \S+ to destinations/g);
      expect(adds.length === 1, 'log: ' + adds.join(' | '));
      await json([], { [ROW0.enabled]: '0' });
      console.log(`     /json-1/ saw ${seen.ip.join(' -> ')} and ${seen.port.join(' -> ')}; the log: ${adds[0]}`);
    },
  },
  {
    name: '2 a click into a field that Tab selected, or into an unfocused one, replaces its text instead of appending',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const port = field(page, ROW0.port);
      await field(page, ROW0.ip).focus();
      await page.keyboard.press('Tab');
      await port.click();
      await page.keyboard.type('9100', { delay: 50 });
      await page.keyboard.press('Tab');
      await until(async () => (await jsonValue(ROW0.port)) === '9100', 5000, 'port ' + (await jsonValue(ROW0.port)));
      await port.click();
      await page.keyboard.type('9200', { delay: 50 });
      await page.keyboard.press('Enter');
      await until(async () => (await jsonValue(ROW0.port)) === '9200', 5000, 'port ' + (await jsonValue(ROW0.port)));
      // A second click places the caret: the operator edits, Escape restores.
      await port.click();
      await port.click();
      await page.keyboard.type('7');
      expect((await port.inputValue()).length === 5, 'the second click did not place the caret: ' + (await port.inputValue()));
      await page.keyboard.press('Escape');
      expect((await port.inputValue()) === '9200', 'Escape left ' + (await port.inputValue()));
      expect((await jsonValue(ROW0.port)) === '9200', 'Escape sent something');
    },
  },
  {
    name: '3 "300.1.2.x", "abc", "0" and "70000" show an inline error, send nothing and leave the live value',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const cases = [
        [ROW0.ip, '300.1.2.x', ADDRESS_ERROR, 'Tab'],
        [ROW0.ip, 'abc def', ADDRESS_ERROR, 'Enter'],
        [ROW0.port, 'abc', PORT_NOT_A_NUMBER, 'Tab'],
        [ROW0.port, '0', PORT_ERROR, 'Enter'],
        [ROW0.port, '70000', PORT_ERROR, 'Tab'],
        [ROW0.port, '-1', PORT_ERROR, 'Enter'],
      ];
      for (const [id, text, error, key] of cases) {
        const input = field(page, id);
        await input.waitFor({ state: 'visible', timeout: 5000 });
        const live = await jsonValue(id);
        const from = sent.length;
        await input.click();
        await page.keyboard.type(text, { delay: 30 });
        await page.keyboard.press(key);
        await fieldError(page, id).waitFor({ state: 'visible', timeout: 3000 });
        const shown = await fieldError(page, id).textContent();
        expect(shown.trim() === error, `${id} "${text}": error "${shown}"`);
        expect((await input.inputValue()) === text, `${id} "${text}": the field holds "${await input.inputValue()}"`);
        expect(await input.evaluate((e) => e.getAttribute('aria-invalid') === 'true'), `${id} "${text}": not marked invalid`);
        await page.waitForTimeout(600);
        const carried = valuesSent(sent.slice(from), id);
        expect(carried.length === 0, `${id} "${text}": sent ${carried}`);
        expect((await jsonValue(id)) === live, `${id} "${text}": the live value became ${await jsonValue(id)}`);
        // Escape gives the live value back.
        await input.focus();
        await page.keyboard.press('Escape');
        expect((await input.inputValue()) === live && !(await fieldError(page, id).count()),
          `${id}: Escape left "${await input.inputValue()}"`);
      }
      await page.screenshot({ path: path.join(artefacts, 'field_error.png') });
      // A correction is sent once it is valid.
      await openApp(page, '/stream');
      await field(page, ROW0.port).click();
      await page.keyboard.type('70000');
      await page.keyboard.press('Tab');
      await fieldError(page, ROW0.port).waitFor({ state: 'visible', timeout: 3000 });
      await field(page, ROW0.port).click();
      await page.keyboard.press('End');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Enter');
      await until(async () => (await jsonValue(ROW0.port)) === '7000', 5000, 'the corrected port was not applied');
      expect(!(await fieldError(page, ROW0.port).count()), 'the error stays after the correction');
    },
  },
  {
    name: '4 Escape in a text field drops what was typed, sends nothing and leaves the focus in the field (ten fields ' +
      'of /soundcards, /gps and /stream)',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      const seen = [];
      for (const where of ['/soundcards', '/gps', '/stream']) {
        await openApp(page, where);
        const ids = await page.evaluate(() => Array.from(document.querySelectorAll('main .kv-sections input.kv-text-field'))
          .filter((e) => e.offsetParent !== null && e.type === 'text' && !e.disabled && !e.readOnly)
          .map((e) => Number(e.closest('.kv-element').dataset.id)));
        for (const id of [...new Set(ids)].slice(0, 10 - seen.length)) {
          const input = field(page, id).first();
          const from = sent.length;
          await input.click();
          // (A slider's number field shows the number alone while focused.)
          const live = await input.inputValue();
          await page.keyboard.press('End');
          await page.keyboard.type('9x', { delay: 30 });
          await page.keyboard.press('Escape');
          const after = await input.evaluate((e) => ({ focused: document.activeElement === e, value: e.value }));
          expect(after.focused, `${where} ${id}: after Escape the focus is on ` +
            `${await page.evaluate(() => document.activeElement && document.activeElement.outerHTML.slice(0, 80))}`);
          expect(after.value === live, `${where} ${id}: Escape left "${after.value}", not "${live}"`);
          // Typed again, the field takes it; left, the text goes.
          await page.keyboard.press('End');
          await page.keyboard.type('7');
          expect((await input.inputValue()) === live + '7', `${where} ${id}: typing after Escape gave ` +
            `"${await input.inputValue()}"`);
          await page.keyboard.press('Escape');
          await page.keyboard.press('Tab');
          expect(valuesSent(sent.slice(from), id).length === 0, `${where} ${id}: Escape sent ${valuesSent(sent.slice(from), id)}`);
          seen.push(`${where} ${id}`);
        }
      }
      expect(seen.length === 10, `only ${seen.length} fields: ${seen}`);
      console.log(`     ${seen.join(', ')}: Escape left each with its value and the focus`);
    },
  },
  {
    name: '5 after a server restart the page is on its WebSocket again within 10 s of the server\'s return',
    needs: ['update'],
    async run() {
      const { page } = await openPage(browser);
      const sockets = [];
      const posts = [];
      page.on('websocket', (ws) => {
        const s = { opened: Date.now(), good: 0 };
        sockets.push(s);
        ws.on('framereceived', (f) => {
          const b = Buffer.isBuffer(f.payload) ? f.payload : Buffer.from(f.payload);
          if (b.length >= 2 && b[0] === 0 && b[1] === 0 && !s.firstGood) s.firstGood = Date.now();
          if (b.length >= 2 && b[0] === 0 && b[1] === 0) s.good++;
        });
      });
      page.on('request', (r) => { if (r.method() === 'POST' && /\/update/.test(r.url())) posts.push(Date.now()); });
      const navigations = [];
      page.on('framenavigated', (f) => { if (f === page.mainFrame()) navigations.push(Date.now()); });
      await openApp(page, '/stream');
      await until(() => sockets.some((s) => s.good > 3), 5000, 'no WebSocket replies');
      // How long this page takes from a reload to its socket's first reply
      // on this machine now: a reload is part of the way back, and what a
      // loaded machine adds to it beyond 2.5 s is not the program's.
      const reloaded = Date.now();
      await page.reload();
      const ref = await until(() => sockets.find((x) => x.opened >= reloaded && x.good > 0), 30000, 'no reply after a reload');
      const boot = (ref.firstGood - reloaded) / 1000;
      const allowance = Math.max(0, boot - 2.5);
      // The outage's refused connections are the browser's own console errors.
      errorsBeforeRestart = main.record.errors.length;
      await server.stop();
      const stopped = Date.now();
      // (Waits on the page, widened by the sanitizer and the machine's load.)
      const lostShown = () => page.locator('text=Connection Lost').first().isVisible().catch(() => false);
      await until(lostShown, 10000, 'the page never said "Connection Lost" after the server stopped');
      // Long enough for the page to have given up its socket for HTTP.
      await until(() => posts.length > 0, 10000, 'the page never fell back to HTTP');
      await page.waitForTimeout(3000);
      await server.start();
      const back = Date.now();
      // A socket opened since the stop is to the program started again; the
      // page may be on it before start() has seen the program's listening
      // line, so one opened before that counts too (its wait as none).
      const s = await until(() => sockets.find((x) => x.opened >= stopped && x.good > 0), 30000,
        'no WebSocket carried replies after the restart');
      const seconds = Math.max(0, s.firstGood - back) / 1000;
      console.log(`     WebSocket replies again ${seconds.toFixed(1)} s after the server's return` +
        ` (probes at ${posts.filter((t) => t >= back).map((t) => ((t - back) / 1000).toFixed(1))} s, reload at ` +
        `${navigations.filter((t) => t >= back).map((t) => ((t - back) / 1000).toFixed(1))} s, socket at ${((s.opened - back) / 1000).toFixed(1)} s)`);
      console.log(`     (a plain reload takes ${boot.toFixed(1)} s here: ${allowance.toFixed(1)} s allowed for the load)`);
      expect(seconds <= 10 * slowdown + allowance, `${seconds} s`);
      await until(async () => !(await lostShown()), 5000, '"Connection Lost" stays on the page after its socket is back');
      const postsThen = posts.length;
      await page.waitForTimeout(2000);
      expect(posts.length === postsThen, `${posts.length - postsThen} HTTP update requests while on the WebSocket`);
      await page.context().close();
    },
  },
];

await finishRun({
  checks, available, browser, server,
  consoleErrors: () => main.record.errors.slice(0, errorsBeforeRestart ?? undefined)
    .filter((e) => !/favicon|Failed to load resource/.test(e)),
});
