// Every field a page offers applies a valid value typed into it, in headless
// chromium against a running build/kovalink: a table of (page, element, text
// typed, value expected) for every text field of every application page and
// of every group of the legacy overview, each typed as an operator types it
// (a click, the text, Enter) and read back over /json-1/. Every field a page
// shows that takes text is in the table: one that is not fails the check, as
// does one that takes a text its element does not (the element reads as not
// enabled).
// Usage: node every_field_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  expect, finishRun, jsonAnswer, jsonReader, launch, openAppPage, openLegacyGroup, openPage, serverRoutes, until,
} from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
fs.mkdirSync(artefacts, { recursive: true });
const { json, jsonValue } = jsonReader(base);

// What makes every field take text: the tilt correction on (its RC), the
// first row on (its address and port), the time stamps on with a device of
// the operator's naming (its name).
const ENABLING = { 457: '1', 4217: '1', 6679: '1', 6759: '-1' };
const WEB_PORT = 525;

// A free loopback port for the web interface's own port typed in.
const freePort = () => new Promise((done, fail) => {
  const s = net.createServer();
  s.once('error', fail);
  s.listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => done(p));
  });
});

// The table. app: the page's address; legacy: its menu entries. want: the
// value /json-1/ reads after it (the element's own unit: seconds, a linear
// gain); shows: what its text then says, for a secret (whose value is never
// read) and for the rate limit (its value counts from the stream's rate);
// startsFrom: the text the field holds once clicked; note: what the page
// tells of the value typed. The tilt correction's time constant is typed in
// the microseconds it shows, from the number it shows.
const APP = [
  { page: '/stream', id: 4169, text: '2.5', want: '2.500000' },
  { page: '/stream', id: 4588, text: '20', want: '20' },
  { page: '/stream', id: 4589, text: '7', want: '7' },
  { page: '/stream', id: 4590, text: '500', shows: /\|500 kbit\/s$/ },
  { page: '/stream', id: 4317, text: '127.0.0.5', want: '127.0.0.5' },
  { page: '/stream', id: 4417, text: '22555', want: '22555' },
  { page: '/soundcards', id: 542, text: '+6.00', want: '1.995262' },
  { page: '/soundcards', id: 458, text: '3000000', want: '3.000000' },
  { page: '/soundcards', id: 458, text: '-2000000', want: '-2.000000', startsFrom: '+3000000' },
  {
    page: '/soundcards', id: 458, text: '1000', want: '0.005000', startsFrom: '-2000000',
    note: 'RC: 1000 \u00b5s is nearer 0 than the smallest it takes, 5000 \u00b5s: 5000 \u00b5s is taken',
  },
  { page: '/security', id: 11284, text: 'pass word', shows: /\|\*$/ },
  { page: '/security', id: 11286, text: 'hash words', shows: /\|\*$/ },
  { page: '/gps', id: 6760, text: '/dev/ttyS9', want: '/dev/ttyS9' },
  { page: '/gps', id: 7776, text: '0.125', want: '0.125000' },
];
const WEB_GROUP = [10184];
const GPS_GROUP = [11030, 11796];
const ENCODER_GROUP = [11030, 11796, 11792];
const LEGACY = [
  { page: WEB_GROUP, id: 4121, text: '127.0.0.0/8', want: '127.0.0.0/8' },
  { page: WEB_GROUP, id: WEB_PORT, text: 'free', want: 'free' },
  { page: GPS_GROUP, id: 6760, text: '/dev/ttyS8', want: '/dev/ttyS8' },
  { page: ENCODER_GROUP, id: 11284, text: 'other pass', shows: /\|\*$/ },
  { page: ENCODER_GROUP, id: 11286, text: 'other hash', shows: /\|\*$/ },
  { page: ENCODER_GROUP, id: 4317, text: '127.0.0.6', want: '127.0.0.6' },
  { page: ENCODER_GROUP, id: 4417, text: '22556', want: '22556' },
];
// The legacy group's rows past the list's count (its first row) are the
// same fields as the first: they are not typed into one by one.
const ROW_FIELD = (id) => (id >= 4318 && id < 4417) || (id >= 4418 && id < 4517);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();

// The fields a page shows: ID, whether it takes text (neither disabled nor
// read-only).
const fieldsOf = (frame, selector) => frame.evaluate((sel) => Array.from(document.querySelectorAll(sel))
  .filter((e) => e.offsetParent !== null && e.type !== 'hidden')
  .map((e) => {
    const host = e.closest('.kv-element');
    const id = host ? Number(host.dataset.id) : Number((/^(?:slider|string)_(\d+)$/.exec(e.id) || [])[1]);
    return { id, takes: !e.disabled && !e.readOnly };
  }), selector);

// Every field shown that takes text is in the table for its page, and each
// that is not enabled takes none.
async function coverage(where, shown, rows) {
  const listed = new Set(rows.map((r) => r.id));
  const enabled = await json([...new Set(shown.map((f) => f.id))]);
  for (const f of shown) {
    if (ROW_FIELD(f.id)) continue;
    const e = enabled[f.id];
    const on = e && typeof e === 'object' && e.enabled === '1';
    if (f.takes) {
      expect(listed.has(f.id), `${where}: field ${f.id} takes text and is not in the table`);
      expect(on, `${where}: field ${f.id} takes text its element does not (enabled ${e && e.enabled})`);
    }
  }
}

// Waits until the element reads what the row wants over /json-1/ (at at).
async function readsBack(row, at = base) {
  // (The web interface's port typed in: the new port answers once bound.)
  const read = async () => (await jsonAnswer(at, [row.id]).catch((e) => ({ [row.id]: String(e) })))[row.id];
  const good = (r) => !!r && (row.shows ? row.shows.test(r.text) : r.value === row.want);
  await until(async () => good(await read()), 15000,
    async () => `${row.where}: ${row.id} typed "${row.text}" reads ${JSON.stringify(await read())} ` +
      `(${row.shows ? row.shows : JSON.stringify(row.want)} meant)`);
  console.log(`     ${row.where.padEnd(26)} ${String(row.id).padEnd(6)} ${JSON.stringify(row.text).padEnd(13)} ` +
    `read ${row.shows ? row.shows : JSON.stringify(row.want)}`);
}

const checks = [
  {
    name: '1 every text field of every application page applies a valid value typed into it (Enter), read back ' +
      'over /json-1/',
    needs: ['update', 'json'],
    async run() {
      await json([], ENABLING);
      const view = await openPage(browser);
      try {
        for (const where of [...new Set(APP.map((r) => r.page))]) {
          await openAppPage(view.page, base + where);
          const rows = APP.filter((r) => r.page === where);
          await coverage(`application ${where}`, await fieldsOf(view.page, 'main .kv-sections input.kv-text-field'),
            rows);
          for (const r of rows) {
            const field = view.page.locator(`main .kv-sections .kv-element[data-id="${r.id}"] input.kv-text-field`)
              .first();
            await field.click();
            if (r.startsFrom !== undefined) {
              const from = await field.inputValue();
              expect(from === r.startsFrom, `application ${where}: ${r.id} starts from "${from}" ("${r.startsFrom}" meant)`);
            }
            await field.press('Control+a');
            await field.pressSequentially(r.text);
            await field.press('Enter');
            await readsBack({ ...r, where: `application ${where}` });
            if (r.note) {
              const told = view.page.locator('.kv-toasts .toast-body', { hasText: r.note });
              await until(async () => (await told.count()) > 0, 15000,
                `application ${where}: ${r.id} typed "${r.text}" is not told "${r.note}"`);
            }
          }
        }
        await view.page.screenshot({ path: path.join(artefacts, 'every_field_app.png') });
      } finally {
        await view.context.close();
      }
    },
  },
  {
    name: '2 every text field of every group of the legacy overview applies a valid value typed into it (the ' +
      'field left), read back over /json-1/; the web interface\'s own port moves it',
    needs: ['update', 'json'],
    async run() {
      await json([], ENABLING);
      for (const group of [WEB_GROUP, GPS_GROUP, ENCODER_GROUP]) {
        const where = `legacy ${group.join('/')}`;
        const rows = LEGACY.filter((r) => String(r.page) === String(group));
        const view = await openLegacyGroup(browser, base, `#string_${rows[0].id}`, group);
        try {
          // The page's client runs (it marks the fields that take no text).
          await until(() => view.right().evaluate(() => !!(window.orbeckClient && window.orbeckClient.firstDone))
            .catch(() => false), 15000, `${where}: the page's client does not run`);
          await coverage(where, await fieldsOf(view.right(), 'input'), rows);
          for (const r of rows) {
            const field = view.right().locator(`#slider_${r.id}, #string_${r.id}`).first();
            const type = async (text) => {
              await field.click();
              await field.press('Control+a');
              await field.pressSequentially(text);
              await field.press('Tab');
            };
            if (r.id !== WEB_PORT) {
              await type(r.text);
              await readsBack({ ...r, where });
              continue;
            }
            // The web interface now answers on the port typed: read there,
            // then put back over it. (A port free a moment ago may be taken
            // by then by another check's connection: the program then tells
            // that it stays, and another port is typed.)
            let text;
            for (let tries = 1; ; ++tries) {
              text = String(await freePort());
              const told = {
                moved: new RegExp(`Web interface moved to port ${text}(?!\\d)`),
                refused: new RegExp(`it cannot listen on port ${text}(?!\\d)`),
              };
              await type(text);
              const outcome = await until(() => {
                const log = server.logText();
                return Object.keys(told).find((k) => told[k].test(log));
              }, 15000, `${where}: ${r.id} typed "${text}": the log tells neither that it moved nor that it cannot`);
              if (outcome === 'moved') break;
              expect(tries < 5, `${where}: ${tries} free ports in a row were taken before the program could listen`);
            }
            const at = `http://127.0.0.1:${text}`;
            await readsBack({ ...r, text, want: text, where }, at);
            await jsonAnswer(at, [], { [WEB_PORT]: port });
            await until(async () => (await jsonValue(WEB_PORT).catch(() => null)) === port, 15000,
              `the web interface does not come back to port ${port}`);
          }
          await view.page.screenshot({ path: path.join(artefacts, `every_field_legacy_${group.join('_')}.png`) });
        } finally {
          await view.context.close();
        }
      }
    },
  },
];

await finishRun({ checks, available, browser, server });
