// The live views of the web application in headless chromium, with
// build/kovalink reading the test composite (1 kHz tone, 19 kHz pilot) from
// JACK: scopes and spectrum drawn at the size of their records in the band
// colour with the pilot at its column, zoom, and packets to a destination
// added in the browser. Usage: node jack_checks.mjs <kovalink> <home> <port>
// <artefact folder> <join script>
import { execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import path from 'node:path';
import fs from 'node:fs';
import { expect, finishRun, launch, openPage, recordTypeFor, until, waitForBoot } from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts, join] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const PILOT_HZ = 19000;
const SPECTRUM_TOP_HZ = 62000; // the spectrum's highest frequency
fs.mkdirSync(artefacts, { recursive: true });

await server.start();
execFileSync('bash', [join], { stdio: 'inherit', timeout: 40000 });
const available = {
  update: (await recordTypeFor(base, 6998)) === 29,
  displays: (await recordTypeFor(base, 10251, 64, 32)) === 2 && (await recordTypeFor(base, 10389, 64, 32)) === 1,
};
const browser = await launch();
const { page, record } = await openPage(browser);
const sentFrames = [];
page.on('websocket', (ws) => ws.on('framesent', (f) => sentFrames.push(String(f.payload))));

// What a canvas view holds: its record size, pixel buffer, canvas size and
// whether any pixel has the inner band's colour.
const viewState = (id) => page.evaluate((i) => {
  const w = window.WIDGET[i];
  const v = w && w.view && w.view.find((x) => x && !x.destroyed && x.canvas);
  if (!v || !v.image) return null;
  const c = v.canvas;
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let band = 0;
  for (let k = 0; k < data.length; k += 4) if (data[k] === 63 && data[k + 1] === 191 && data[k + 2] === 237) band++;
  return { record: [v.recordWidth, v.recordHeight], image: [v.image.width, v.image.height], canvas: [c.width, c.height], band, frames: v.frames || 0 };
}, id);

const checks = [
  {
    name: '6 scopes 10389, 10390 (page) and 10252, spectrum 10251 (meter bar): pixel buffers of the record size in the band colour',
    needs: ['update', 'displays'],
    async run() {
      await page.goto(base + '/soundcards');
      await waitForBoot(page);
      for (const id of [10389, 10390, 10252, 10251]) {
        const s = await until(async () => {
          const v = await viewState(id);
          return v && v.frames > 3 && v.band > 0 ? v : null;
        }, 15000, `view of ${id}: ${JSON.stringify(await viewState(id))}`);
        expect(s.record[0] > 0 && s.record[1] > 0, `${id} record ${s.record}`);
        expect(String(s.image) === String(s.record) && String(s.canvas) === String(s.record),
          `${id}: record ${s.record}, buffer ${s.image}, canvas ${s.canvas}`);
        console.log(`     ${id}: ${s.record.join(' x ')} pixels, ${s.band} in the band colour`);
      }
      await page.screenshot({ path: path.join(artefacts, 'soundcards.png'), fullPage: true });
    },
  },
  {
    name: '6 the 19 kHz pilot peak is drawn at the column the spectrum scale gives it',
    needs: ['update', 'displays'],
    async run() {
      const found = await page.evaluate(() => {
        const v = window.WIDGET[10251].view.find((x) => x && !x.destroyed && x.canvas);
        const c = v.canvas;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        // Topmost pixel of the bands in each column, between a quarter and
        // 0.36 of the width (the pilot, clear of tone and subcarrier).
        let best = -1, bestRow = Infinity;
        for (let x = Math.floor(c.width * 0.25); x < Math.ceil(c.width * 0.36); x++) {
          for (let y = 0; y < c.height; y++) {
            const k = (y * c.width + x) * 4;
            if (data[k + 2] > 200 && data[k + 1] > 150 && data[k] < 120) {
              if (y < bestRow) { bestRow = y; best = x; }
              break;
            }
          }
        }
        return { column: best, row: bestRow, width: c.width, height: c.height };
      });
      const expected = (PILOT_HZ / SPECTRUM_TOP_HZ) * (found.width - 1);
      console.log(`     pilot drawn at column ${found.column} (row ${found.row}); the scale puts 19 kHz at ${expected.toFixed(1)} of ${found.width}`);
      expect(Math.abs(found.column - expected) <= 2, `pilot at column ${found.column}, expected ${expected.toFixed(1)}`);
    },
  },
  {
    name: '7 hovering a scope shows "Zoom in"; a click sends 32758 and changes the time overlay',
    needs: ['update', 'displays'],
    async run() {
      const scope = page.locator('.kv-element[data-id="10389"] .kv-canvas-wrap');
      await scope.hover();
      const zoomIn = page.locator('.kv-element[data-id="10389"] button:has-text("Zoom in")');
      await zoomIn.waitFor({ state: 'visible', timeout: 2000 });
      const spanText = page.locator('.kv-element[data-id="10389"] .kv-canvas-span');
      await until(async () => (await spanText.textContent()) !== 'n/a', 5000, 'no time span shown');
      const before = await spanText.textContent();
      const sentBefore = sentFrames.length;
      await zoomIn.click();
      await until(() => sentFrames.slice(sentBefore).some((f) => /(^|\/)10389,\d+,\d+,\d+,\d+,32758\//.test(f)), 3000,
        'no request carried 32758 for 10389');
      const carrying = sentFrames.slice(sentBefore).filter((f) => /10389,\d+,\d+,\d+,\d+,32758\//.test(f)).length;
      expect(carrying === 1, `${carrying} requests carried the zoom step`);
      await until(async () => (await spanText.textContent()) !== before, 3000, `time overlay stays ${before}`);
      console.log(`     time overlay ${before} -> ${await spanText.textContent()}`);
    },
  },
  {
    name: '4 a destination added in the browser on a loopback port receives packets',
    needs: ['update'],
    async run() {
      const receiver = dgram.createSocket('udp4');
      let packets = 0;
      receiver.on('message', () => { packets++; });
      await new Promise((r) => receiver.bind(0, '127.0.0.1', r));
      const udpPort = receiver.address().port;
      try {
        await page.goto(base + '/stream');
        await waitForBoot(page);
        const deletes = page.locator('.kv-list-row .kv-list-delete:visible');
        const rowsBefore = await deletes.count();
        await page.locator('.kv-list-add').click();
        await until(async () => (await deletes.count()) === rowsBefore + 1, 3000, 'no new row');
        const row = rowsBefore;
        const ids = { enabled: 4217 + row, ip: 4317 + row, port: 4417 + row };
        await page.locator(`.kv-element[data-id="${ids.ip}"] input`).fill('127.0.0.1');
        await page.locator(`.kv-element[data-id="${ids.port}"] input`).fill(String(udpPort));
        await page.locator(`.kv-element[data-id="${ids.port}"] input`).press('Enter');
        const on = page.locator(`.kv-element[data-id="${ids.enabled}"] input[type=checkbox]`);
        if (!(await on.isChecked())) await page.locator(`.kv-element[data-id="${ids.enabled}"] .custom-switch label`).click();
        await until(() => packets > 10, 10000, `${packets} packets on port ${udpPort}`);
        console.log(`     ${packets} packets on 127.0.0.1:${udpPort}`);
        await page.screenshot({ path: path.join(artefacts, 'stream.png'), fullPage: true });
      } finally {
        receiver.close();
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: () => record.errors.filter((e) => !/favicon/.test(e)),
});
