// A destination row is written where the operator saw it, across tabs, in
// headless chromium against a running build/kovalink: with rows A
// 127.0.0.1:22501, B 127.0.0.2:22502 and C 127.0.0.3:22503, a port typed in
// row 2 of one tab while another tab deletes row 1 never reaches C (it lands
// on B's row or is refused with a word naming the row), nor does one typed
// in row 3 make a new row; two tabs deleting row 2 within 0-150 ms remove one
// row; a port typed at once after a tab's own delete never reaches the row
// that moved up; the legacy overview typing in a row while the application
// deletes row 1 never reaches the row that moved up either.
// Usage: node rows_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openLegacyGroup, openPage, sectionField as field, serverRoutes,
  until,
} from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
// Row k of the destination list: these IDs + k.
const ON = 4217;
const IP = 4317;
const PORT = 4417;
const LIST = 6998;
const DESTINATION_GROUP = [11030, 11792]; // the legacy menu: the encoder's entry, then its destinations
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
fs.mkdirSync(artefacts, { recursive: true });

const { json, jsonValue } = jsonReader(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const tabs = [await openPage(browser), await openPage(browser)];
const errors = () => tabs.flatMap((t) => t.record.errors).filter((e) => !/favicon|Failed to load resource/.test(e));

const rowCount = async () => Number(await jsonValue(LIST));
// The rows as /json-1/ reports them: "address:port" each.
async function rows() {
  const n = await rowCount();
  const ids = [];
  for (let k = 0; k < n; k++) ids.push(IP + k, PORT + k);
  const a = await json(ids);
  return Array.from({ length: n }, (_, k) => `${a[IP + k].value}:${a[PORT + k].value}`);
}

// The notices a tab shows, closed once read.
async function notices(page) {
  const bodies = page.locator('.kv-toasts .toast-body');
  const texts = (await bodies.allTextContents()).map((t) => t.trim());
  for (let n = await page.locator('.kv-toasts .close').count(); n > 0; n--) await page.locator('.kv-toasts .close').first().click();
  return texts;
}

// The rows a tab draws, once none of them is marked as just moved.
const drawnRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.kv-list-row'))
  .filter((r) => r.offsetParent !== null && r.querySelector('.kv-list-delete:not([style*="none"])'))
  .map((r) => {
    const inputs = r.querySelectorAll('input.kv-text-field');
    return inputs.length >= 2 ? `${inputs[0].value}:${inputs[1].value}` : '?';
  }));
async function settled(page, want) {
  let last;
  let count;
  await until(async () => {
    last = await drawnRows(page);
    count = await page.evaluate((id) => window.WIDGET[id].value, LIST);
    return String(last) === String(want) && !(await page.locator('.kv-list-row.kv-row-moved').count());
  }, 10000, () => `the tab draws ${last} (its list counts ${count}), not ${want}, or marks rows as moving`);
}

// Rows A, B and C on, drawn by both tabs and settled.
async function threeRows() {
  const page = tabs[0].page;
  for (let n = await rowCount(); n < 3; n = await rowCount()) {
    const drawn = (await drawnRows(page)).length;
    await page.locator('.kv-list-add').click();
    await until(async () => (await drawnRows(page)).length > drawn && (await rowCount()) > n, 10000, 'no row added');
  }
  for (let n = await rowCount(); n > 3; n = await rowCount()) {
    await page.locator(`.kv-list-delete[aria-label="Delete row ${n}"]`).click();
    await until(async () => (await rowCount()) < n, 10000, 'no row deleted');
  }
  const writes = {};
  [A, B, C].forEach((r, k) => Object.assign(writes, { [ON + k]: '1', [IP + k]: r.split(':')[0], [PORT + k]: r.split(':')[1] }));
  await json([], writes);
  for (const t of tabs) await settled(t.page, [A, B, C]);
  expect(String(await rows()) === String([A, B, C]), 'rows ' + (await rows()));
}

async function typeInto(page, id, text) {
  await field(page, id).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
}

// When a click lands in the page (ms since the epoch).
const clickedAt = (page) => page.evaluate(() => window.kvLastClick || 0);
const watchClicks = (page) => page.evaluate(() => {
  window.addEventListener('click', () => { window.kvLastClick = performance.timeOrigin + performance.now(); }, true);
});

const checks = [
  {
    name: '1 tab 1 types in row 2 (and in row 3) while tab 2 deletes row 1: C keeps its port, no row is made; ' +
      'what was typed lands on its row or is refused with a word naming the row',
    needs: ['update', 'json'],
    async run() {
      for (const t of tabs) await openAppPage(t.page, base + '/stream');
      const [one, two] = tabs.map((t) => t.page);
      for (const [row, first, rest] of [[2, '225', '07'], [3, '225', '09']]) {
        await threeRows();
        await notices(one);
        await typeInto(one, PORT + row - 1, first);
        await two.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        const deleted = Date.now();
        await until(async () => (await rowCount()) === 2, 10000, 'tab 2 did not delete row 1');
        await field(one, PORT + row - 1).focus();
        await one.keyboard.press('End');
        await one.keyboard.type(rest);
        // While typed on: the field says it will not be sent once its row moved.
        if (row === 2) {
          await one.locator('.kv-rows-moved').waitFor({ timeout: 10000 });
          await one.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'rows_typed_row2_while_moved.png') });
        }
        await one.keyboard.press('Enter');
        const entered = Date.now() - deleted;
        await settled(one, await rows());
        const after = await rows();
        await one.screenshot({ path: path.join(artefacts, `rows_typed_row${row}_while_deleted.png`) });
        const told = await notices(one);
        const typed = first + rest;
        expect(after.length === 2 && after[1] === C, `"${typed}" in row ${row}: the rows are ${after}`);
        const landed = after[0] === `127.0.0.2:${typed}`;
        expect(landed || after[0] === B, `"${typed}" in row ${row}: the rows are ${after}`);
        // Row 3 goes when row 1 is deleted: its field is left (with what it
        // held then) as it goes.
        if (!landed) {
          expect(told.some((t) => t.includes(`was not sent to Port in row ${row}:`)),
            `"${typed}" in row ${row} refused without a word naming the row: ${JSON.stringify(told)}`);
        }
        console.log(`     "${typed}" in row ${row}, Enter ${entered} ms after the other tab's delete: rows ${after.join(' | ')}; ` +
          (landed ? 'landed on B\'s row' : `refused: ${told.join(' / ')}`));
      }
    },
  },
  {
    name: '2 two tabs delete row 2 within 0-150 ms: one row goes (A and C stay); the other tab is told',
    needs: ['update', 'json'],
    async run() {
      for (const t of tabs) await openAppPage(t.page, base + '/stream');
      for (const t of tabs) await watchClicks(t.page);
      const [one, two] = tabs.map((t) => t.page);
      for (const gap of [0, 50, 100, 150]) {
        await threeRows();
        await notices(one);
        await notices(two);
        const del = (page) => page.locator('.kv-list-delete[aria-label="Delete row 2"]');
        await Promise.all([del(one).click(), new Promise((r) => setTimeout(r, gap)).then(() => del(two).click())]);
        const measured = Math.round((await clickedAt(two)) - (await clickedAt(one)));
        await until(async () => (await rowCount()) < 3, 10000, 'no row deleted');
        await settled(one, await rows());
        await settled(two, await rows());
        const after = await rows();
        if (gap === 150) await two.screenshot({ path: path.join(artefacts, 'rows_two_deletes.png') });
        const told = [...(await notices(one)), ...(await notices(two))];
        expect(String(after) === String([A, C]), `${gap} ms: the rows are ${after}`);
        expect(told.some((t) => t.startsWith('Row 2 was not deleted')), `${gap} ms: nobody told: ${JSON.stringify(told)}`);
        console.log(`     clicks ${measured} ms apart: rows ${after.join(' | ')}; told: ${told.join(' / ')}`);
      }
    },
  },
  {
    name: '3 a port typed at once after the tab\'s own delete never reaches the row that moved up',
    needs: ['update', 'json'],
    async run() {
      // On a phone's width.
      const page = tabs[0].page;
      await page.setViewportSize({ width: 390, height: 844 });
      await openAppPage(page, base + '/stream');
      for (const key of ['Tab', 'Enter']) {
        await threeRows();
        await notices(page);
        await page.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        const clicked = Date.now();
        await typeInto(page, PORT + 1, '22599');
        await page.keyboard.press(key);
        const typed = Date.now() - clicked;
        await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
        await settled(page, await rows());
        const after = await rows();
        if (key === 'Enter') await page.screenshot({ path: path.join(artefacts, 'rows_own_delete_then_typed_390.png') });
        const told = await notices(page);
        expect(after[1] === C, `${key}: the row that moved up is ${after[1]}`);
        expect(after[0] === B || after[0] === '127.0.0.2:22599', `${key}: the rows are ${after}`);
        if (after[0] === B) expect(told.some((t) => t.includes('"22599"') && t.includes('in row 2')), `${key}: told ${JSON.stringify(told)}`);
        console.log(`     Delete row 1, "22599" + ${key} in row 2 ${typed} ms later: rows ${after.join(' | ')}; ` +
          (after[0] === B ? `refused: ${told.join(' / ')}` : 'landed on B\'s row'));
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    },
  },
  {
    name: '4 the legacy overview typing in row 2 while the application deletes row 1: the port never reaches ' +
      'the row that moved up; the page shows the rows as they are',
    needs: ['update', 'json'],
    async run() {
      const app = tabs[1].page;
      await openAppPage(app, base + '/stream');
      await threeRows();
      const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
      try {
        const { right } = legacy;
        const input = () => right().locator(`#slider_${PORT + 1}`);
        await until(async () => (await input().count()) === 1 && (await input().inputValue()) === '22502', 10000,
          'the legacy page does not show row 2');
        let built = 0;
        legacy.page.on('framenavigated', (f) => { if (f.name() === 'right') built++; });
        await input().click();
        await input().selectText();
        await legacy.page.keyboard.type('225');
        await app.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
        await legacy.page.keyboard.type('07');
        await legacy.page.keyboard.press('Tab').catch(() => {});
        await legacy.page.waitForTimeout(2000);
        const after = await rows();
        expect(after[1] === C && (after[0] === B || after[0] === '127.0.0.2:22507'), `the rows are ${after}`);
        let shows = '';
        await until(async () => {
          shows = await right().locator(`#slider_${PORT + 1}`).inputValue().catch(() => '');
          return shows === '22503';
        }, 10000, () => `the legacy page's row 2 shows ${shows}`);
        const notice = await right().locator('body > div[style*="position:fixed"], body > div[style*="position: fixed"]')
          .allTextContents().catch(() => []);
        await legacy.page.screenshot({ path: path.join(artefacts, 'rows_legacy_while_deleted.png') });
        console.log(`     legacy "22507" in row 2 while the application deleted row 1: rows ${after.join(' | ')}; ` +
          `the page ${built ? 'was built again' : 'stayed'}, row 2 shows ${shows}` +
          (notice.length ? `; notice: ${notice.join(' / ')}` : ''));
      } finally {
        await legacy.context.close();
      }
    },
  },
];

const only = process.env.KOVALINK_CHECKS ? new RegExp(process.env.KOVALINK_CHECKS) : null;
await finishRun({
  checks: only ? checks.filter((c) => only.test(c.name)) : checks, available, browser, server,
  consoleErrors: errors,
});
