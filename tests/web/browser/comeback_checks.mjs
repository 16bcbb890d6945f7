// Pages that find their way back, in headless chromium against a running
// build/kovalink:
// - the application behind a proxy that holds the request carrying a port
//   typed in B's row and "Delete row 2" while the program is stopped
//   (SIGTERM to its recorded PID) and started again: the new program refuses
//   the held request (its session is none of this run), and the page takes a
//   new page by itself within seconds, draws the rows as they are (nothing
//   of the held request applied), puts the port back in B's row, marked, and
//   says that the delete did not arrive; a port half-typed in A's row when
//   the page went is back in its field too, marked; Enter and the delete
//   clicked again each apply once;
// - the legacy overview on a slow link (every request of its frames slowed,
//   its pictures too; or a 2 s link that streams its pages): a port refused
//   for B after the application deleted row 1 is back in B's row, marked, as
//   the page built again has drawn its rows, not once the rest of the page or
//   its pictures are in;
// - the legacy overview behind the proxy holding its port written in B's row
//   while the program is stopped and started again: the new program refuses
//   it, and the frames come back to the same group by themselves with a new
//   session, the rows as they are, the port kept in B's row, marked; Enter
//   applies it once;
// - the legacy overview whose session other pages pushed out while the
//   program ran on: "Session expired: ... Reload the whole page, not this
//   frame alone." with a link that does it, no new page;
// - the program away 2, 10 and 60 s while the application over HTTP and over
//   the WebSocket and the legacy overview each hold a port (the application a
//   delete too) behind proxies: each page comes back by itself, its port in
//   its row, marked with the restart as the reason, the delete told; each
//   applies once when sent again;
// - the legacy overview whose write was answered and applied before a
//   restart: back by itself, it says no more than that the program started
//   again.
// Usage: node comeback_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
  expect, fetchUnlessBusy, finishRun, guardMs, launch, openAppPage, openLegacyGroup, openPage, pageText, reloadIfBusy,
  sectionField as field, serverRoutes, until, valuesSent,
} from './harness.mjs';
import {
  DESTINATION_GROUP, IP, LIST, PORT, deletesRow, drawnRows, isUpdate, rowsAt, settled, shownNotices,
} from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';
import { machineLoadFactor } from '../../support/load_factor.mjs';

const { SESSION_EXPIRED } = createRequire(import.meta.url)('../../../web/legacy/orbeck.js');

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const X = '127.0.0.3:22503';
const B = '127.0.0.2:22502';
const C = '127.0.0.4:22504';
const D = '127.0.0.5:22505';
// The sessions the program keeps: a new one past them takes the oldest's place.
const SESSION_SLOTS = 13;
fs.mkdirSync(artefacts, { recursive: true });

const { rowCount, rows, setRows } = rowsAt(base);

// A request path that carries row 3's port `value`, and one that deletes row 2.
const carriesPort = (p, value) => valuesSent([p], PORT + 2).includes(value);
const carriesPortOf = (p, row, value) => valuesSent([p], PORT + row).includes(value);
// The rows the legacy overview's fields show ("address:port" each, of the first n).
const legacyRows = (right, n) => right().evaluate(({ ip, port, n }) => Array.from({ length: n }, (_, k) => {
  const a = document.getElementById(`string_${ip + k}`);
  const p = document.getElementById(`slider_${port + k}`);
  return a && p ? `${a.value}:${p.value}` : '?';
}), { ip: IP, port: PORT, n }).catch(() => []);
// The words under a field of the application's rows (why its text is kept there).
const fieldWords = (page, id) => page.locator(`main .kv-element[data-id="${id}"] .kv-rows-refused`).innerText()
  .then((t) => t.trim());
const carriesDelete = (p) => new RegExp(`/${LIST},0,0,0,[01],1,1,0/`).test(p);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const application = await openPage(browser);
const app = application.page;
const pageErrors = [];
const errors = () => [...application.record.errors, ...pageErrors]
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_CONNECTION|ERR_EMPTY_RESPONSE/.test(e));

const checks = [
  {
    name: '1 the application behind a proxy that holds the request with a port for B and "Delete row 2" while the ' +
      'program is stopped and started again: the page takes a new page by itself, draws the rows as they are ' +
      '(nothing applied), keeps the port in B\'s row, marked, and says the delete did not arrive; each applies once',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      await setRows([app], [A, X, B]);
      const proxy = await startProxy(Number(port));
      const view = await openPage(browser);
      const { page } = view;
      try {
        let pages = 0;
        page.on('load', () => pages++);
        await openAppPage(page, `http://127.0.0.1:${proxy.port}/stream`);
        const before = pages;
        await portAndDeleteWhilePollHeld(page, proxy, 2, '22600', 2);
        proxy.hold = (p) => isUpdate(p) && (carriesPort(p, '22600') || carriesDelete(p));
        proxy.passHeld();
        await until(() => proxy.held.some((h) => carriesPort(h.path, '22600') && carriesDelete(h.path)), 15000,
          () => `the held requests: ${proxy.held.map((h) => h.path).join(' | ')}`);
        // Row 1's port half-typed meanwhile (not sent): it goes with the tab
        // too. (Focused without a click: on a slow machine the held request
        // may have timed out, and "Connection Lost" covers the rows.)
        await field(page, PORT).selectText();
        await page.keyboard.type('22511');
        // The program stopped and started again while the proxy holds them.
        const stopped = await server.stop();
        expect(stopped === 0, `kovalink ended with ${stopped}`);
        await server.start();
        const restarted = Date.now();
        expect(String(await rows()) === String([A, X, B]), `the rows before the held request went: ${await rows()}`);
        const held = proxy.held.map((h) => h.path);
        proxy.hold = null;
        proxy.passHeld();
        // The page takes a new page by itself and draws the rows as they are:
        // each port the program's, or the text kept for it (row 1's typed,
        // B's sent), which the page may put back as it draws the rows.
        let drawn;
        const drawable = [[A, '127.0.0.1:22511'], [X], [B, '127.0.0.2:22600']];
        await until(async () => {
          drawn = await drawnRows(page).catch(() => []);
          return pages > before && drawn.length === 3 && drawn.every((d, i) => drawable[i].includes(d)) &&
            !(await page.locator('.kv-overlay').count());
        }, 10000, async () => `${pages - before} new page(s); the page draws ${drawn}; overlay: ` +
          `${await page.locator('.kv-overlay').innerText({ timeout: 1000 }).catch(() => 'none')}`);
        const back = Date.now() - restarted;
        // The new program refused what was held (no session of its run).
        const refused = proxy.answers.filter((a) => held.includes(a.path)).map((a) => a.status);
        expect(refused.length > 0 && refused.every((s) => s === 409), `the held requests were answered ${refused}`);
        expect(String(await rows()) === String([A, X, B]), `after the held request: ${await rows()}`);
        // The port typed is back in B's row (row 3), marked, and the notices
        // say what became of the port and the delete.
        let said = [];
        await until(async () => {
          said = await shownNotices(page);
          return (await field(page, PORT + 2).inputValue()) === '22600' &&
            (await page.locator(`main .kv-element[data-id="${PORT + 2}"] input.kv-row-refused`).count()) === 1 &&
            said.some((t) => t.startsWith(`"22600" typed in row`) && t.includes(B)) &&
            said.some((t) => t.startsWith('Row 2 was not deleted')) &&
            (await field(page, PORT).inputValue()) === '22511' &&
            (await page.locator(`main .kv-element[data-id="${PORT}"] input.kv-row-refused`).count()) === 1 &&
            said.some((t) => t.startsWith(`"22511" typed in row`) && t.includes(A) && t.includes('so it was not sent'));
        }, 10000, async () => `row 3's port shows "${await field(page, PORT + 2).inputValue()}", row 1's ` +
          `"${await field(page, PORT).inputValue()}"; notices: ` +
          `${JSON.stringify(said)}`);
        // Each field says why its text is there: the restart, sent or being typed.
        const marks = [await fieldWords(page, PORT + 2), await fieldWords(page, PORT)];
        expect(marks[0].startsWith('Not applied: the program started again') &&
          marks[1].startsWith('Not sent: it was still being typed when the program started again'),
        `the fields say ${JSON.stringify(marks)}`);
        await page.screenshot({ path: path.join(artefacts, 'comeback_after_restart.png') });
        // Escape drops the half-typed port of row 1 (A keeps its own); Enter
        // sends the kept port; the delete clicked again deletes row 2: each
        // once (a second delete would take B's row too).
        await field(page, PORT).focus();
        await page.keyboard.press('Escape');
        await until(async () => (await field(page, PORT).inputValue()) === '22501', 10000, 'Escape leaves row 1 ' +
          'showing ' + (await field(page, PORT).inputValue()));
        await field(page, PORT + 2).focus();
        await page.keyboard.press('Enter');
        await until(async () => String(await rows()) === String([A, X, '127.0.0.2:22600']), 10000,
          async () => `after Enter the rows are ${await rows()}`);
        await page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
        await until(async () => String(await rows()) === String([A, '127.0.0.2:22600']), 10000,
          async () => `after the delete the rows are ${await rows()}`);
        await until(async () => String(await drawnRows(page)) === String([A, '127.0.0.2:22600']), 10000,
          async () => `the page draws ${await drawnRows(page)}`);
        expect((await rowCount()) === 2, 'rows counted ' + (await rowCount()));
        console.log(`     the page was back by itself ${back} ms after the program listened again, drawing ` +
          `${drawn.join(' | ')}; the held request was answered ${refused}; notices: ${said.join(' / ')}`);
        pageErrors.push(...view.record.errors);
      } finally {
        await view.context.close();
        await proxy.close();
      }
    },
  },
  {
    name: '2 the legacy overview on a slow link (its every request slowed, pictures too; or a 2 s link that streams ' +
      'its pages): the text refused for B after the application deleted row 1 is in B\'s row, marked, as the page ' +
      'built again has drawn its rows',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      const C = X;
      // Samples of rows drawn before the pictures were in, over all delays,
      // and of rows drawn while the rest of the page still came: without
      // one the check saw nothing of that time.
      let seenBeforePictures = 0;
      let seenWhileParsed = 0;
      // The links: every answer delayed (half on the way there, half back)
      // and given whole; or streamed, as a slow link gives a page: each
      // answer 2 s late and its bytes at 40 kB/s, so the page built again
      // draws its first rows seconds before the rest of it is in.
      for (const { delay, bytesPerSecond } of [{ delay: 1000 }, { delay: 2000 }, { delay: 2000, bytesPerSecond: 40000 }]) {
        const link = bytesPerSecond ? `a ${delay / 1000} s link streaming ${bytesPerSecond / 1000} kB/s` :
          `every request slowed by ${delay} ms`;
        await setRows([app], [A, B, C]);
        const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
        try {
          const { right } = legacy;
          // A slow link: half the delay on the way there, half on the way back;
          // pictures a further 2 s, longer on a loaded machine (whose sampler
          // takes few samples a second), so the page is seen built and its
          // pictures not yet in however slowly the machine samples it.
          const pictureHold = 2000 * machineLoadFactor();
          if (bytesPerSecond) {
            // Chromium's own link: its latency, its throughput.
            const cdp = await legacy.context.newCDPSession(legacy.page);
            await cdp.send('Network.enable');
            await cdp.send('Network.emulateNetworkConditions', {
              offline: false, latency: delay, downloadThroughput: bytesPerSecond, uploadThroughput: -1,
            });
          } else {
            await legacy.page.route('**/*', async (route) => {
              const picture = route.request().resourceType() === 'image' ? pictureHold : 0;
              await new Promise((r) => setTimeout(r, delay / 2 + picture));
              const answer = await route.fetch().catch(() => null);
              await new Promise((r) => setTimeout(r, delay / 2));
              if (answer) await route.fulfill({ response: answer }).catch(() => {});
              else await route.abort().catch(() => {});
            });
          }
          const input = () => right().locator(`#slider_${PORT + 1}`);
          await until(async () => (await input().count()) === 1 && (await input().inputValue()) === '22502', 10000,
            'the legacy page does not show row 2');
          // What the right frame shows, sampled every 20 ms from the page
          // that holds the frames: how far it is built, and row 1's address,
          // its port and whether that is marked.
          await legacy.page.evaluate((ids) => {
            window.kvSamples = [];
            window.kvSampler = setInterval(() => {
              let d = null;
              try { d = window.frames.right.document; } catch { d = null; }
              if (!d) return;
              const address = d.getElementById(`string_${ids.ip}`);
              const port1 = d.getElementById(`slider_${ids.port}`);
              window.kvSamples.push({
                at: Date.now(), state: d.readyState, address1: address ? address.value : null,
                port1: port1 ? port1.value : null, marked1: !!port1 && port1.style.outline !== '',
              });
            }, 20);
          }, { ip: IP, port: PORT });
          await input().click();
          await input().selectText();
          await legacy.page.keyboard.type('225');
          await app.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
          await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
          await legacy.page.keyboard.type('07');
          await legacy.page.keyboard.press('Tab').catch(() => {});
          // The page built again, its pictures in: B in row 1, "22507" kept.
          let last = {};
          await until(async () => {
            last = await legacy.page.evaluate(() => window.kvSamples[window.kvSamples.length - 1] || {});
            return last.state === 'complete' && last.address1 === '127.0.0.2' && last.port1 === '22507' && last.marked1;
          }, 20000 + 10 * delay, () => `${link}: the legacy page shows ${JSON.stringify(last)}`);
          const samples = await legacy.page.evaluate(() => { clearInterval(window.kvSampler); return window.kvSamples; });
          // Every sample of the page built again whose row 1 is drawn (its
          // address and its port, the rest of the page parsed or not) shows
          // the text in B's row, marked.
          const drawnAgain = samples.filter((x) => x.address1 === '127.0.0.2' && x.port1 !== null);
          const without = drawnAgain.filter((x) => !(x.port1 === '22507' && x.marked1));
          const beforePictures = drawnAgain.filter((x) => x.state === 'interactive').length;
          const whileParsed = drawnAgain.filter((x) => x.state === 'loading').length;
          seenBeforePictures += beforePictures;
          if (bytesPerSecond) seenWhileParsed += whileParsed;
          expect(without.length === 0, `${link}: of ${drawnAgain.length} samples of the page built again with its ` +
            `rows drawn, ${without.length} show B's row without the kept text, for ` +
            `${without.length ? without[without.length - 1].at - without[0].at : 0} ms: ` +
            `${JSON.stringify(without.slice(0, 3))}`);
          expect(String(await rows()) === String([B, C]), `${link}: the rows are ${await rows()}`);
          console.log(`     ${link}: "22507" kept in B's row (row 1), marked, in all ${drawnAgain.length} samples ` +
            `from the rows drawn on, ${whileParsed} of them while the page was parsed, ${beforePictures} before the ` +
            'pictures were in');
          // Escape drops it: B's port shows.
          await right().locator(`#slider_${PORT}`).focus();
          await legacy.page.keyboard.press('Escape');
          await until(async () => (await right().locator(`#slider_${PORT}`).inputValue()) === '22502', 10000,
            'Escape does not show B\'s port');
        } finally {
          await legacy.context.close();
        }
      }
      expect(seenBeforePictures > 0, 'no sample showed the page built again before its pictures were in');
      expect(seenWhileParsed > 0, 'no sample showed the page built again with its rows drawn while it was parsed');
    },
  },
  {
    name: '3 the legacy overview behind a proxy that holds its port written for B while the program is stopped and ' +
      'started again: the frames come back to the group by themselves with a new session, show the rows as they ' +
      'are (nothing applied), keep the port in B\'s row, marked; Enter applies it once',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      await setRows([app], [A, X, B]);
      const proxy = await startProxy(Number(port));
      const legacy = await openLegacyGroup(browser, `http://127.0.0.1:${proxy.port}`, `#slider_${PORT + 2}`,
        DESTINATION_GROUP);
      const { right } = legacy;
      try {
        const index = () => new URL(right().url()).search;
        const before = index();
        const input = () => right().locator(`#slider_${PORT + 2}`);
        await until(async () => String(await legacyRows(right, 3)) === String([A, X, B]), 10000,
          async () => `the legacy page shows ${await legacyRows(right, 3)}`);
        proxy.hold = (p) => isUpdate(p) && carriesPort(p, '22600');
        await input().click();
        await input().selectText();
        await legacy.page.keyboard.type('22600');
        await legacy.page.keyboard.press('Tab');
        await until(() => proxy.held.length > 0, 10000, 'the port did not reach the proxy');
        const stopped = await server.stop();
        expect(stopped === 0, `kovalink ended with ${stopped}`);
        await server.start();
        const restarted = Date.now();
        const held = proxy.held.map((h) => h.path);
        proxy.hold = null;
        proxy.passHeld();
        // Back by itself: the group's page of a new session, the rows as they
        // are, the port typed kept in B's row, marked.
        let last = {};
        await until(async () => {
          // A frame loaded while the program, just started, answers busy
          // (503) shows the busy page, which asks to be loaded again.
          if (await reloadIfBusy(right())) return false;
          last = await right().evaluate((id) => {
            const f = document.getElementById(`slider_${id}`);
            return f ? { value: f.value, marked: f.style.outline !== '', state: document.readyState } : {};
          }, PORT + 2).catch(() => ({}));
          return index() !== before && last.value === '22600' && last.marked &&
            String(await legacyRows(right, 3)) === String([A, X, '127.0.0.2:22600']);
        }, 10000, async () => `the right frame is ${right().url()} (was ${before}), row 3's port ` +
          `${JSON.stringify(last)}, the rows drawn ${await legacyRows(right, 3)}; it shows: ${await pageText(right())}`);
        const back = Date.now() - restarted;
        const refused = proxy.answers.filter((a) => held.includes(a.path)).map((a) => a.status);
        expect(refused.length > 0 && refused.every((s) => s === 409), `the held request was answered ${refused}`);
        expect(String(await rows()) === String([A, X, B]), `after the held request: ${await rows()}`);
        expect(legacy.left().url().endsWith(`/left/${DESTINATION_GROUP[1]}${index()}`),
          `the menu frame is ${legacy.left().url()}`);
        const said = await right().evaluate(() => Array.from(document.querySelectorAll('body > div'))
          .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim()));
        expect(said.some((t) => t.includes('The program started again') && t.includes('"22600" typed in row 3') &&
          t.includes(B)), `notices: ${JSON.stringify(said)}`);
        await legacy.page.screenshot({ path: path.join(artefacts, 'comeback_legacy_after_restart.png') });
        // No write of the port arrives until Enter sends it; then it applies, once.
        const sentBefore = proxy.answers.filter((a) => carriesPort(a.path, '22600')).length;
        expect(sentBefore === refused.length, `the port was sent ${sentBefore} times before Enter`);
        await input().focus();
        await legacy.page.keyboard.press('Enter');
        await until(async () => String(await rows()) === String([A, X, '127.0.0.2:22600']), 10000,
          async () => `after Enter the rows are ${await rows()}`);
        const applied = proxy.answers.filter((a) => carriesPort(a.path, '22600') && a.status === 200).length;
        expect(applied === 1, `the port was applied by ${applied} requests`);
        console.log(`     the legacy overview was back by itself ${back} ms after the program listened again ` +
          `(${before} -> ${index()}), the held request answered ${refused}; notices: ${said.join(' / ')}`);
      } finally {
        await legacy.context.close();
        await proxy.close();
      }
    },
  },
  // The program away 2, 10 and 60 s (longer than a page's request time-out,
  // and than its probes' first minute).
  ...[2, 10, 60].map((away) => ({
    name: `${away === 2 ? 5 : away === 10 ? 6 : 7} the program away ${away} s while the application over HTTP and ` +
      'over the WebSocket and the legacy overview each hold a port written for a row (the application a delete ' +
      'too): each page comes back by itself with the rows as they are (nothing applied), its port kept in its ' +
      'row, marked, the delete told; Enter and the delete clicked again each apply once',
    needs: ['update', 'json'],
    run: () => awayWhileHeld(away * 1000),
  })),
  {
    name: '8 the legacy overview whose port was answered and applied before the program stopped and started again: ' +
      'back by itself, it says that the program started again, and nothing of a change not applied',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      await setRows([app], [A, X, B]);
      const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 2}`, DESTINATION_GROUP);
      const { right } = legacy;
      try {
        const index = () => new URL(right().url()).search;
        const input = () => right().locator(`#slider_${PORT + 2}`);
        await input().click();
        await input().selectText();
        await legacy.page.keyboard.type('22610');
        await legacy.page.keyboard.press('Tab');
        const applied = [A, X, '127.0.0.2:22610'];
        await until(async () => String(await rows()) === String(applied), 10000, async () => `the rows are ${await rows()}`);
        // Its answer drawn: nothing of the page waits for one.
        await until(() => right().evaluate(() => !window.orbeckClient.writesOut()), 10000, 'the write is not answered');
        const before = index();
        const stopped = await server.stop();
        expect(stopped === 0, `kovalink ended with ${stopped}`);
        await server.start();
        let said = [];
        await until(async () => {
          if (await reloadIfBusy(right())) return false;
          said = await right().evaluate(() => Array.from(document.querySelectorAll('body > div'))
            .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim())).catch(() => []);
          return index() !== before && said.length > 0 &&
            String(await legacyRows(right, 3)) === String(applied);
        }, 15000, async () => `the right frame is ${right().url()} (was ${before}), it says ${JSON.stringify(said)}, ` +
          `the rows drawn ${await legacyRows(right, 3)}`);
        expect(String(said) === 'The program started again: the page shows the rows as they are now.',
          `the legacy overview says ${JSON.stringify(said)}`);
        console.log(`     back by itself (${before} -> ${index()}), it says: ${said.join(' / ')}`);
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '4 the legacy overview whose session other pages pushed out while the program ran on (its poll held ' +
      'meanwhile): it says its session expired, names the whole page to reload with a link to it, and takes no new ' +
      'page',
    needs: ['update'],
    async run() {
      // The application polls meanwhile: its session stays the youngest.
      await openAppPage(app, base + '/stream');
      const proxy = await startProxy(Number(port));
      const legacy = await openLegacyGroup(browser, `http://127.0.0.1:${proxy.port}`, `#slider_${PORT + 2}`,
        DESTINATION_GROUP);
      const { right } = legacy;
      try {
        const before = right().url();
        proxy.hold = isUpdate;
        await until(() => proxy.held.length > 0, 10000, 'no poll reached the proxy');
        // New sessions, one fewer than the slots: the oldest go, the held
        // page's among them (the application's, which polls, stays).
        for (let i = 0; i < SESSION_SLOTS - 1; i++) {
          const answer = await fetchUnlessBusy(base + '/st');
          expect(answer.status === 200, `/st answered ${answer.status}`);
          await answer.text();
        }
        const asked = proxy.answers.length;
        proxy.hold = null;
        proxy.passHeld();
        let said = [];
        await until(async () => {
          said = await right().evaluate(() => Array.from(document.querySelectorAll('body > div'))
            .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim())).catch(() => []);
          return said.some((t) => t.startsWith(SESSION_EXPIRED));
        }, 10000, () => `the right frame ${right().url()} says ${JSON.stringify(said)}`);
        expect(proxy.answers.some((a) => isUpdate(a.path) && a.status === 409), 'no poll was refused');
        expect(right().url() === before, `the right frame went from ${before} to ${right().url()}`);
        const sessions = proxy.answers.slice(asked).filter((a) => /\/st$/.test(a.path)).length;
        expect(sessions === 0, `the page asked for ${sessions} new session(s)`);
        const link = await right().evaluate(() => Array.from(document.querySelectorAll('body > div a'))
          .map((a) => ({ text: a.textContent, href: a.getAttribute('href'), target: a.target })));
        expect(link.length === 1 && link[0].text === 'Reload the whole page' && link[0].href === '/st' &&
          link[0].target === '_top', `the notice links to ${JSON.stringify(link)}`);
      } finally {
        await legacy.context.close();
        await proxy.close();
      }
    },
  },
];

// The operator's port for a row (typed first, committed as the field is
// left) and "Delete row N", made while the proxy holds the page's poll, so
// that the next request carries both. A machine too slow to click within the
// page's request time-out shows "Connection Lost" over the rows, which takes
// the click: the poll goes on, and the click is made again once the page is
// back.
async function portAndDeleteWhilePollHeld(page, proxy, row, portText, deleteRow) {
  await field(page, PORT + row).click();
  await field(page, PORT + row).selectText();
  await page.keyboard.type(portText);
  const remove = page.locator(`.kv-list-delete[aria-label="Delete row ${deleteRow}"]`);
  for (let tries = 1; ; tries++) {
    proxy.hold = isUpdate;
    await until(() => proxy.held.length > 0, 10000, 'no request reached the proxy');
    const clicked = await remove.click({ timeout: guardMs(5000) }).then(() => true, (e) => {
      if (tries >= 5 || !/Timeout/.test(String(e))) throw e;
      return false;
    });
    if (clicked) return;
    proxy.hold = null;
    proxy.passHeld();
    await until(async () => !(await page.locator('.kv-overlay').count()), 30000, 'the page stays away');
  }
}

// One restart of the program, away `awayMs` between its end and its new
// start, under three pages, each behind a proxy of its own that holds its
// change: the application over HTTP (B's port and "Delete row 2"), the
// application over the WebSocket (C's port and "Delete row 5") and the legacy
// overview (D's port). While the program is away the proxies pass what comes
// (to no program: a page's request then fails at once, as it does where the
// server is away), and the held requests go to the new program once it
// listens: its answer refuses them.
async function awayWhileHeld(awayMs) {
  await openAppPage(app, base + '/stream');
  const start = [A, X, B, C, D];
  await setRows([app], start);
  const overHttp = await startProxy(Number(port));
  const overSocket = await startProxy(Number(port), { websocket: true });
  const overLegacy = await startProxy(Number(port));
  const proxies = [overHttp, overSocket, overLegacy];
  const views = [];
  try {
    // The application's two pages: each draws the rows, then holds a poll,
    // takes the operator's port and delete, and lets the poll go, so that
    // the next request carries both, which is held.
    const appView = async (proxy, row, portText, deleteRow) => {
      const view = await openPage(browser);
      views.push(view);
      const { page } = view;
      view.pages = 0;
      page.on('load', () => view.pages++);
      await openAppPage(page, `http://127.0.0.1:${proxy.port}/stream`);
      await until(async () => String(await drawnRows(page)) === String(start), 10000,
        async () => `the page draws ${await drawnRows(page)}`);
      await portAndDeleteWhilePollHeld(page, proxy, row, portText, deleteRow);
      const carriesBoth = (p) => carriesPortOf(p, row, portText) && deletesRow(deleteRow)(p);
      proxy.hold = (p) => isUpdate(p) && (carriesPortOf(p, row, portText) || deletesRow(deleteRow)(p));
      proxy.passHeld();
      await until(() => proxy.held.some((h) => carriesBoth(h.path)), 15000,
        () => `the held requests: ${proxy.held.map((h) => h.path).join(' | ')}`);
      view.before = view.pages;
      return view;
    };
    const overHttpView = await appView(overHttp, 2, '22600', 2);
    const overSocketView = await appView(overSocket, 3, '22700', 5);
    expect(overSocket.held.some((h) => h.frame && carriesPortOf(h.path, 3, '22700')),
      'the page over the WebSocket sent its port otherwise: ' + overSocket.held.map((h) => h.path).join(' | '));
    const legacy = await openLegacyGroup(browser, `http://127.0.0.1:${overLegacy.port}`, `#slider_${PORT + 4}`,
      DESTINATION_GROUP);
    views.push(legacy);
    const { right } = legacy;
    const legacyIndex = () => new URL(right().url()).search;
    const legacyBefore = legacyIndex();
    await until(async () => String(await legacyRows(right, 5)) === String(start), 10000,
      async () => `the legacy page shows ${await legacyRows(right, 5)}`);
    overLegacy.hold = (p) => isUpdate(p) && carriesPortOf(p, 4, '22800');
    const legacyInput = () => right().locator(`#slider_${PORT + 4}`);
    await legacyInput().click();
    await legacyInput().selectText();
    await legacy.page.keyboard.type('22800');
    await legacy.page.keyboard.press('Tab');
    await until(() => overLegacy.held.length > 0, 10000, 'the legacy port did not reach the proxy');

    // The program stops, stays away, and starts again.
    const stopped = await server.stop();
    expect(stopped === 0, `kovalink ended with ${stopped}`);
    const wentAt = Date.now();
    for (const p of proxies) p.hold = null;
    await new Promise((r) => setTimeout(r, awayMs));
    await server.start();
    const restarted = Date.now();
    const away = restarted - wentAt;
    expect(String(await rows()) === String(start), `the rows before the held requests went: ${await rows()}`);
    const held = proxies.map((p) => p.held.filter((h) => !h.frame).map((h) => h.path));
    for (const p of proxies) p.passHeld();

    // Each application page takes a new page by itself, draws the rows as
    // they are (each port the program's, or the text kept for it) and puts
    // its port back in its row, marked, and tells the delete.
    const backAt = {};
    const appBack = async (view, name, row, portText, deleteRow, meant) => {
      const { page } = view;
      const drawable = start.map((r, k) => (k === row ? [r, `${r.split(':')[0]}:${portText}`] : [r]));
      let drawn = [];
      let said = [];
      await until(async () => {
        drawn = await drawnRows(page).catch(() => []);
        said = await shownNotices(page).catch(() => []);
        return view.pages > view.before && drawn.length === start.length &&
          drawn.every((d, k) => drawable[k].includes(d)) && !(await page.locator('.kv-overlay').count()) &&
          (await field(page, PORT + row).inputValue()) === portText &&
          (await page.locator(`main .kv-element[data-id="${PORT + row}"] input.kv-row-refused`).count()) === 1 &&
          said.some((t) => t.startsWith(`"${portText}" typed in row`) && t.includes(meant)) &&
          said.some((t) => t.startsWith(`Row ${deleteRow} was not deleted`));
      }, 20000, async () => `${name}: ${view.pages - view.before} new page(s); it draws ${drawn}; overlay: ` +
        `${await page.locator('.kv-overlay').innerText({ timeout: 1000 }).catch(() => 'none')}; notices: ` +
        `${JSON.stringify(said)}`);
      // The field's own words give the restart as the reason, not rows moved.
      const mark = await fieldWords(page, PORT + row);
      expect(mark.startsWith('Not applied: the program started again'), `${name}: row ${row + 1}'s port says "${mark}"`);
      backAt[name] = Date.now() - restarted;
      return said;
    };
    const [saidHttp, saidSocket] = await Promise.all([
      appBack(overHttpView, 'over HTTP', 2, '22600', 2, B),
      appBack(overSocketView, 'over the WebSocket', 3, '22700', 5, C),
    ]);
    // The legacy overview comes back to the group with a new session, D's
    // port kept in its row, marked.
    let last = {};
    await until(async () => {
      if (await reloadIfBusy(right())) return false;
      last = await right().evaluate((id) => {
        const f = document.getElementById(`slider_${id}`);
        return f ? { value: f.value, marked: f.style.outline !== '' } : {};
      }, PORT + 4).catch(() => ({}));
      return legacyIndex() !== legacyBefore && last.value === '22800' && last.marked &&
        String(await legacyRows(right, 5)) === String([A, X, B, C, '127.0.0.5:22800']);
    }, 20000, async () => `the right frame is ${right().url()} (was ${legacyBefore}), row 5's port ` +
      `${JSON.stringify(last)}, the rows drawn ${await legacyRows(right, 5)}; it shows: ${await pageText(right())}`);
    backAt.legacy = Date.now() - restarted;
    const saidLegacy = await right().evaluate(() => Array.from(document.querySelectorAll('body > div'))
      .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim()));
    expect(saidLegacy.some((t) => t.includes('The program started again') && t.includes('"22800" typed in row 5') &&
      t.includes(D)), `the legacy overview says ${JSON.stringify(saidLegacy)}`);

    // Nothing held was applied: the new program refused what reached it.
    expect(String(await rows()) === String(start), `after the held requests: ${await rows()}`);
    const refused = [overHttp, overLegacy].flatMap((p, k) => p.answers.filter((a) => held[k * 2].includes(a.path)))
      .map((a) => a.status);
    expect(refused.length >= 2 && refused.every((s) => s === 409), `the held requests were answered ${refused}`);
    await legacy.page.screenshot({ path: path.join(artefacts, `comeback_away_${awayMs / 1000}s_legacy.png`) });
    await overSocketView.page.screenshot({ path: path.join(artefacts, `comeback_away_${awayMs / 1000}s_socket.png`) });

    // Enter sends each kept port, once; the deletes clicked again act once.
    const applied = (p, row, text) => p.answers.filter((a) => a.status === 200 && carriesPortOf(a.path, row, text)).length +
      p.frames.filter((f) => carriesPortOf(f, row, text)).length;
    const framesBefore = overSocket.frames.filter((f) => carriesPortOf(f, 3, '22700')).length;
    const want = [...start];
    for (const [page, id, row, text] of [[overHttpView.page, PORT + 2, 2, '22600'],
      [overSocketView.page, PORT + 3, 3, '22700']]) {
      await field(page, id).focus();
      await page.keyboard.press('Enter');
      want[row] = `${start[row].split(':')[0]}:${text}`;
      await until(async () => String(await rows()) === String(want), 10000, async () => `after Enter the rows are ` +
        `${await rows()}`);
    }
    await legacyInput().focus();
    await legacy.page.keyboard.press('Enter');
    want[4] = '127.0.0.5:22800';
    await until(async () => String(await rows()) === String(want), 10000, async () => `after Enter on the legacy ` +
      `overview the rows are ${await rows()}`);
    await overHttpView.page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
    want.splice(1, 1);
    await until(async () => String(await rows()) === String(want), 10000, async () => `after the delete the rows ` +
      `are ${await rows()}`);
    await settled(overSocketView.page, want);
    await overSocketView.page.locator('.kv-list-delete[aria-label="Delete row 4"]').click();
    want.splice(3, 1);
    await until(async () => String(await rows()) === String(want), 10000, async () => `after the second delete the ` +
      `rows are ${await rows()}`);
    await settled(overHttpView.page, want);
    expect((await rowCount()) === 3, 'rows counted ' + (await rowCount()));
    const once = [applied(overHttp, 2, '22600'), applied(overSocket, 3, '22700') - framesBefore,
      applied(overLegacy, 4, '22800')];
    expect(String(once) === '1,1,1', `the kept ports were applied by ${once} requests`);
    console.log(`     away ${away} ms: back by itself ${JSON.stringify(backAt)} ms after the program listened ` +
      `again; the held requests answered ${refused}; notices: ${[...saidHttp, ...saidSocket, ...saidLegacy]
        .join(' / ')}`);
    for (const v of views) pageErrors.push(...v.record.errors);
  } finally {
    for (const v of views) await v.context.close();
    for (const p of proxies) await p.close();
  }
}

await finishRun({
  checks, available, browser, server, consoleErrors: errors,
});
