// Every page of one legacy session draws every change, in headless chromium
// against a running build/kovalink: the legacy frameset showing the
// destinations, and its right frame's page opened again in one and in two
// more tabs (pages of the same session, each with its page number); eight
// ports written into row 2 in turn, over /json-1/ and typed on each page:
// once the server has each, every page draws it within one poll (a request
// it sent after the change was in, answered).
// Usage: node session_pages_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openLegacyGroup, pageText, reloadIfBusy, serverRoutes, until,
} from './harness.mjs';
import { DESTINATION_GROUP, PORT, rowsAt } from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const ROWS = ['127.0.0.1:45001', '127.0.0.2:45002', '127.0.0.3:45003'];
const WRITES = 8;
fs.mkdirSync(artefacts, { recursive: true });

const { json, jsonValue } = jsonReader(base);
const { rows, setRowsBy } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION/.test(e));

const threeRows = () => setRowsBy(browser, ROWS);

// A page of the session in a frame (the frameset's right frame, or a tab's
// main frame): its row 2 port field, its number, and its update requests
// answered so far.
function sessionPage(frame, page, name) {
  const entry = { name, frame, answered: 0, input: () => frame().locator(`#slider_${PORT + 1}`) };
  page.on('requestfinished', (r) => {
    if (r.frame() === frame() && /\/update\d+\//.test(r.url())) entry.answered++;
  });
  entry.number = () => frame().evaluate(() => Number(window.PAGE_NUMBER)).catch(() => 0);
  entry.shown = () => entry.input().inputValue().catch(() => null);
  return entry;
}

async function pagesOfOneSession(count) {
  const frames = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
  views.push(frames);
  const pages = [sessionPage(frames.right, frames.page, 'the frameset\'s right frame')];
  for (let k = 1; k < count; k++) {
    const tab = await frames.context.newPage();
    tab.on('pageerror', (e) => frames.record.errors.push(String(e)));
    const entry = sessionPage(() => tab.mainFrame(), tab, `tab ${k + 1}`);
    await tab.goto(frames.right().url());
    pages.push(entry);
  }
  for (const p of pages) {
    await until(async () => !(await reloadIfBusy(p.frame())) && (await p.shown()) === '45002', 15000,
      async () => `${p.name} shows "${await p.shown()}" in row 2: ${await pageText(p.frame())}`);
  }
  const numbers = await Promise.all(pages.map((p) => p.number()));
  expect(new Set(numbers).size === count && numbers.every((n) => n > 0), `the pages have the numbers ${numbers}`);
  const guis = await Promise.all(pages.map((p) => p.frame().evaluate(() => Number(window.GUI_INDEX)).catch(() => 0)));
  expect(new Set(guis).size === 1, `the pages are of the sessions ${guis}`);
  return { frames, pages, numbers };
}

// Types a port into row 2 of a page and leaves the field.
async function typePort(p, page, text) {
  await p.input().click();
  await p.input().selectText();
  await page.keyboard.type(text);
  await page.keyboard.press('Tab');
}

const checks = [2, 3].map((count) => ({
  name: `${count} pages of one legacy session (the right frame's page opened again in tabs): eight ports written ` +
    'over /json-1/ and typed on each page in turn; every page draws each within one poll',
  needs: ['update', 'json'],
  async run() {
    await threeRows();
    const { frames, pages, numbers } = await pagesOfOneSession(count);
    const tabs = frames.context.pages();
    const said = [];
    try {
      for (let k = 0; k < WRITES; k++) {
        const text = String(45100 + 10 * count + k);
        const typist = k % 2 === 0 ? null : pages[((k - 1) / 2) % count];
        if (typist) {
          await typePort(typist, tabs[pages.indexOf(typist)], text);
        } else {
          await json([], { [PORT + 1]: text });
        }
        const how = typist ? `typed on ${typist.name}` : 'over /json-1/';
        await until(async () => (await jsonValue(PORT + 1)) === text, 15000,
          async () => `${text} ${how} was not applied: the rows are ${await rows()}`);
        // One poll: a request sent after the change was in, answered (the
        // page has one request in flight: the second answer from now).
        const from = pages.map((p) => p.answered);
        await Promise.all(pages.map((p, i) => until(() => p.answered >= from[i] + 2, 15000,
          `${p.name} sent no request after ${text} ${how}`)));
        const shown = await Promise.all(pages.map((p) => p.shown()));
        expect(shown.every((s) => s === text), `${text} ${how}: after one poll each, the pages show ` +
          `${pages.map((p, i) => `${p.name} "${shown[i]}"`).join(', ')}`);
        said.push(`${text} ${how}`);
      }
      await tabs[tabs.length - 1].screenshot({ path: path.join(artefacts, `session_pages_${count}.png`) });
      console.log(`     pages ${numbers.join(', ')} of one session: ${said.join('; ')}: each drawn by every page ` +
        'within one poll');
    } finally {
      await frames.context.close();
    }
  },
}));

await finishRun({
  checks, available, browser, server, consoleErrors: errors,
});
