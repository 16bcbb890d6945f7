// The legacy frame pages in headless chromium against a running
// build/kovalink: "/st" shows the menu frame and the empty right frame, a
// menu entry selects its group in both frames, and a switch toggled on the
// settings overview reaches the setting, as "/json-1/" reports it.
// Usage: node legacy_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, launch, openPage, runChecks, until } from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const ENCODER_GROUP = 11030; // the encoder's settings group
const SWITCH_ID = 8088; // an on/off setting of that group, enabled from the start
// The destination grid: row k holds these IDs + k (on, address, port, interface).
const DESTINATION_COLUMNS = [4217, 4317, 4417, 4653];
fs.mkdirSync(artefacts, { recursive: true });

// The element's value as the JSON API reports it for the sessionless view.
async function jsonValue(id) {
  const text = encodeURIComponent(JSON.stringify({ [id]: {} }));
  const r = await fetch(`${base}/json-1/${text}`);
  const answer = JSON.parse(await r.text());
  return answer[id] ? answer[id].value : undefined;
}

async function scriptHas(name, text) {
  try {
    const r = await fetch(base + '/image/' + name);
    return r.status === 200 && (await r.text()).includes(text);
  } catch {
    return false;
  }
}

await server.start();
const available = { client: await scriptHas('orbeck.js', 'on_receive') };
const browser = await launch();
let view;
const left = () => view.page.frame({ name: 'left' });
const right = () => view.page.frame({ name: 'right' });

const checks = [
  {
    name: '1 /st: the menu frame lists "Main" and its groups, the right frame shows the empty page',
    async run() {
      view = await openPage(browser);
      view.missing = [];
      view.page.on('response', (r) => { if (r.status() >= 400) view.missing.push(r.url()); });
      await view.page.goto(base + '/st');
      await until(() => left() && right(), 5000, 'no left and right frames');
      await left().waitForSelector('a', { timeout: 10000 });
      const entries = await left().locator('a').allInnerTexts();
      const names = entries.map((t) => t.replace(/\u00a0/g, ' ').trim());
      expect(names[0] === 'Main', 'first entry ' + JSON.stringify(names[0]));
      expect(names.includes('Web interface') && names.includes('Input'), 'entries ' + JSON.stringify(names));
      expect(/\/empty\/\?\d+$/.test(right().url()), 'right frame ' + right().url());
      const gui = left().url().split('?')[1];
      expect(right().url().endsWith('?' + gui), 'the frames carry one session: ' + left().url() + ' ' + right().url());
    },
  },
  {
    name: '2 a menu entry loads its group into the right frame and is drawn selected',
    async run() {
      const entry = left().locator(`a[href^="../left/${ENCODER_GROUP}?"]`);
      await entry.click();
      await until(() => new RegExp(`/right/${ENCODER_GROUP},\\d+\\?\\d+$`).test(right().url()), 10000,
        'right frame ' + right().url());
      await right().waitForSelector(`#external_${SWITCH_ID}`, { timeout: 10000 });
      await until(async () => (await left().locator('font[color="#000000"]').allInnerTexts())
        .some((t) => t.includes('KVLK')), 10000, 'the encoder group is not drawn selected');
      const boxes = await right().locator('div.box').count();
      expect(boxes > 5, `${boxes} boxes`);
      await view.page.screenshot({ path: path.join(artefacts, 'legacy_overview.png') });
    },
  },
  {
    name: '3 a switch toggled on the overview changes the setting in /json-1/',
    needs: ['client'],
    async run() {
      const before = Number(await jsonValue(SWITCH_ID));
      // The page starts with the switch's picture; the client then delivers its value.
      await until(() => right().evaluate(([id, value]) => Number(v[id]) === value, [SWITCH_ID, before]), 10000,
        'the client never delivered the switch state');
      await right().locator(`#external_${SWITCH_ID} div.box-text-checkbox`).click();
      await until(async () => Number(await jsonValue(SWITCH_ID)) === 1 - before, 10000,
        `/json-1/ still reports ${before}`);
      await until(() => right().evaluate((id) => document.getElementById('button_' + id + '_M').src, SWITCH_ID)
        .then((src) => src.includes(before ? 'web__widget_off' : 'web__widget_on')), 10000, 'the switch picture');
      // Only the browser's own icon request may be missing; the separator
      // frame comes from the legacy table when the "/html/" folder lacks it.
      const unexpected = view.missing.filter((u) => !/\/favicon\.ico$/.test(u));
      expect(unexpected.length === 0, 'missing: ' + unexpected.join(' '));
      const errors = view.record.errors.filter((e) => !e.startsWith('Failed to load resource'));
      expect(errors.length === 0, 'console errors: ' + errors.join(' | '));
    },
  },
  {
    name: '4 the destination grid names its list (no "Unknown type") and keeps its columns aligned',
    async run() {
      // The menu entry whose page holds the destination rows.
      const hrefs = await left().locator('a[href^="../left/"]').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      let found = false;
      for (const href of hrefs) {
        await left().locator(`a[href="${href}"]`).click();
        const group = href.match(/left\/(\d+)/)[1];
        await until(() => new RegExp(`/right/${group},`).test(right().url()), 10000, 'right frame ' + right().url());
        await right().waitForLoadState('load');
        if (await right().locator(`#external_${DESTINATION_COLUMNS[0]}`).count()) {
          found = true;
          break;
        }
      }
      expect(found, 'no menu entry shows the destination rows');
      const text = await right().evaluate(() => document.body.innerText);
      expect(!text.includes('Unknown type'), 'the page shows "Unknown type": ' +
        (text.match(/.{0,40}Unknown type.{0,10}/) || [''])[0]);
      await right().locator('#external_6998').waitFor({ timeout: 5000 });
      // Row k's boxes share one top; column c's boxes share one left, rows below rows.
      const grid = await right().evaluate((columns) => [0, 1, 2].map((k) => columns.map((id) => {
        const box = document.getElementById('external_' + (id + k)).closest('div.box').getBoundingClientRect();
        return [Math.round(box.left), Math.round(box.top)];
      })), DESTINATION_COLUMNS);
      for (let k = 0; k < grid.length; k++) {
        expect(grid[k].every(([, top]) => top === grid[k][0][1]), `row ${k} is not one line: ${JSON.stringify(grid[k])}`);
        expect(grid[k].every(([l], c) => c === 0 || l > grid[k][c - 1][0]), `row ${k}'s columns out of order: ${JSON.stringify(grid[k])}`);
        if (k > 0) {
          expect(grid[k].every(([l], c) => l === grid[0][c][0]), `row ${k} is not under row 0: ${JSON.stringify(grid)}`);
          expect(grid[k][0][1] > grid[k - 1][0][1], `row ${k} is not below row ${k - 1}`);
        }
      }
      await view.page.screenshot({ path: path.join(artefacts, 'legacy_destinations.png') });
    },
  },
];

let failures = 1;
try {
  failures = await runChecks(checks, available);
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failures ? 1 : 0);
