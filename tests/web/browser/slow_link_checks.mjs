// The legacy overview on a slow link, in headless chromium against a
// running build/kovalink, its /update requests slowed by 0, 0.5, 1 and 2 s
// (half each way) by the browser's routing: with rows A 127.0.0.1:22501, B
// 127.0.0.2:22502 and C 127.0.0.3:22503, "225" typed in row 2's port while
// the application deletes row 1, then "07" and Tab: the text counts for B's
// row as the page drew it, which moved, so it is refused; C keeps 22503;
// the page names the row, is built again with the rows as they are, and
// shows at once, together, the notice that says where "22507" is and the
// text kept with B (now row 1), marked, never in row 2 beside C; from the
// refusal on, sampled throughout, the notice or the text is always in view
// (also while the page is built again); a click into row 2 and Enter leave C
// as it was, Enter in the kept text puts it on B. The overview asks before
// it is left (a reload, a typed address, its tab closed) while a field holds
// a half-typed port; staying keeps the text, leaving applies nothing. A text
// kept in row 1 whose row another client writes in place (address, port,
// both) leaves it for a notice that names its destination.
// Usage: node slow_link_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, finishRun, launch, openAppPage, openLegacyGroup, openPage, serverRoutes, until } from './harness.mjs';
import { DESTINATION_GROUP, IP, PORT, rowsAt } from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
fs.mkdirSync(artefacts, { recursive: true });

const { json, rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const application = await openPage(browser);
const app = application.page;
const errors = () => application.record.errors.filter((e) => !/favicon|Failed to load resource/.test(e));

const checks = [
  {
    name: '1 the legacy overview, its /update slowed by 0-2 s, typing in row 2 while the application deletes ' +
      'row 1: C keeps its port; the page names the refused row, shows the rows as they are, and shows with its ' +
      'notice the text kept with B (row 1 now), marked; never in C\'s field',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      for (const delay of [0, 500, 1000, 2000]) {
        await setRows([app], [A, B, C]);
        const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
        try {
          const { right } = legacy;
          // A slow link: half the delay on the way there, half on the way back.
          await legacy.page.route(/\/update\d+\//, async (route) => {
            await new Promise((r) => setTimeout(r, delay / 2));
            const answer = await route.fetch().catch(() => null);
            await new Promise((r) => setTimeout(r, delay / 2));
            if (answer) await route.fulfill({ response: answer }).catch(() => {});
            else await route.abort().catch(() => {});
          });
          const input = () => right().locator(`#slider_${PORT + 1}`);
          await until(async () => (await input().count()) === 1 && (await input().inputValue()) === '22502', 10000,
            'the legacy page does not show row 2');
          let built = 0;
          legacy.page.on('framenavigated', (f) => { if (f.name() === 'right') built++; });
          // In each page the frame shows from now on: the first moment it
          // shows the notice that says where the text is kept or the kept
          // text, and what it shows then.
          await legacy.context.addInitScript(() => {
            const poll = () => {
              const notice = Array.from(document.querySelectorAll('div')).some((d) => d.style.position === 'fixed' &&
                d.textContent.includes('"22507" typed in row 2 stays with'));
              const kept = Array.from(document.querySelectorAll('input'))
                .some((e) => e.style.outline !== '' && e.value === '22507');
              if ((notice || kept) && !window.kvFirstShown) window.kvFirstShown = { notice, kept };
              if (!(notice && kept)) requestAnimationFrame(poll);
            };
            requestAnimationFrame(poll);
          });
          // What the right frame shows, sampled every 20 ms from the page that
          // holds the frames (it is not built again): the notice of the
          // refused row, "22507" kept (marked) in a field, and whether the
          // frame's page has run its first script (before it the frame shows
          // nothing of the page).
          await legacy.page.evaluate(() => {
            window.kvSamples = [];
            window.kvSampler = setInterval(() => {
              let d = null;
              try { d = window.frames.right.document; } catch { d = null; }
              const notice = !!d && Array.from(d.querySelectorAll('div'))
                .some((x) => x.style.position === 'fixed' && x.textContent.startsWith('Row 2 was not changed'));
              const kept = Array.from(d ? d.querySelectorAll('input') : [])
                .some((e) => e.style.outline !== '' && e.value === '22507');
              const begun = !!d && typeof d.defaultView.width_procent === 'number';
              window.kvSamples.push({ at: Date.now(), notice, kept, begun, state: d ? d.readyState : 'none' });
            }, 20);
          });
          await input().click();
          await input().selectText();
          await legacy.page.keyboard.type('225');
          await app.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
          const deleted = Date.now();
          await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
          await legacy.page.keyboard.type('07');
          await legacy.page.keyboard.press('Tab').catch(() => {});
          // The page built again with the rows as they are: row 1 is B, and
          // its port field keeps "22507", marked; row 2 shows C's port.
          let seen = {};
          await until(async () => {
            seen = await right().evaluate((ids) => {
              const value = (id) => { const e = document.getElementById(id); return e ? e.value : null; };
              const port1 = document.getElementById(`slider_${ids.port}`);
              const port2 = document.getElementById(`slider_${ids.port + 1}`);
              const reason = document.getElementById(`dec_error_${ids.port}`);
              const notice = Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
                .map((d) => d.textContent);
              return {
                address1: value(`string_${ids.ip}`), port1: port1 ? port1.value : null,
                marked1: !!port1 && port1.style.outline !== '', row2: `${value(`string_${ids.ip + 1}`)}:${value(`slider_${ids.port + 1}`)}`,
                marked2: !!port2 && port2.style.outline !== '', reason: reason ? reason.textContent : '', notice,
                first: window.kvFirstShown || null,
              };
            }, { ip: PORT - 100, port: PORT }).catch(() => ({}));
            return seen.address1 === '127.0.0.2' && seen.port1 === '22507' && seen.marked1 && seen.row2 === C &&
              !seen.marked2 && seen.reason && seen.notice.some((t) => t.startsWith('Row 2 was not changed')) &&
              seen.first;
          }, 15000, () => `${delay} ms: the legacy page shows ${JSON.stringify(seen)}`);
          const shown = Date.now() - deleted;
          // Held a little longer: the frame stays as it is. From the first
          // moment the frame showed the notice or the text, one of them is
          // in view in every sample of a page that has begun.
          await new Promise((r) => setTimeout(r, 300));
          const samples = await legacy.page.evaluate(() => { clearInterval(window.kvSampler); return window.kvSamples; });
          const first = samples.findIndex((x) => x.notice || x.kept);
          const neither = samples.slice(Math.max(first, 0)).filter((x) => x.begun && !x.notice && !x.kept);
          const building = samples.slice(Math.max(first, 0)).filter((x) => x.state === 'loading').length;
          const span = neither.length ? `${neither[neither.length - 1].at - neither[0].at} ms, from ` +
            `${neither[0].at - samples[first].at} ms on` : '';
          expect(first >= 0 && neither.length === 0, `${delay} ms: of ${samples.length} samples from the first that ` +
            `showed either, ${neither.length} show neither (${span}): ${JSON.stringify(neither.slice(0, 5))}`);
          const after = await rows();
          expect(String(after) === String([B, C]), `${delay} ms: the rows are ${after}`);
          expect(seen.notice.some((t) => t.includes(`"22507" typed in row 2 stays with ${B}, row 1 now, in its field`)),
            `${delay} ms: the notice says ${JSON.stringify(seen.notice)}`);
          // The notice and the text it speaks of showed together.
          expect(seen.first && seen.first.notice && seen.first.kept, `${delay} ms: first shown ${JSON.stringify(seen.first)}`);
          if (delay === 2000) await legacy.page.screenshot({ path: path.join(artefacts, 'rows_legacy_slow_while_deleted.png') });
          if (delay === 0) await legacy.page.screenshot({ path: path.join(artefacts, 'rows_legacy_while_deleted.png') });
          // A click into row 2 (C's) and Enter: nothing goes to C.
          const input2 = right().locator(`#slider_${PORT + 1}`);
          await input2.click();
          await legacy.page.keyboard.press('Enter');
          const from = legacy.requests.length;
          await until(() => legacy.requests.length > from + 1, 10000, 'the page does not go on');
          expect(String(await rows()) === String([B, C]), `${delay} ms: after Enter in row 2 the rows are ${await rows()}`);
          let last;
          if (delay === 0 || delay === 2000) {
            // Enter in the kept text: it goes to B.
            await right().locator(`#slider_${PORT}`).focus();
            await legacy.page.keyboard.press('Enter');
            last = ['127.0.0.2:22507', C];
          } else {
            // Escape drops it: B's port shows.
            await right().locator(`#slider_${PORT}`).focus();
            await legacy.page.keyboard.press('Escape');
            await until(async () => (await right().locator(`#slider_${PORT}`).inputValue()) === '22502', 10000,
              'Escape does not show B\'s port');
            last = [B, C];
          }
          await until(async () => String(await rows()) === String(last), 10000, async () => `${delay} ms: the rows are ` +
            `${await rows()}, not ${last}`);
          console.log(`     /update slowed by ${delay} ms: legacy "22507" in row 2 while the application deleted row 1: ` +
            `rows ${after.join(' | ')}; the page built ${built} time(s), shown as they are ${shown} ms after the ` +
            `delete, the notice and the text kept in row 1 (B) shown together, and one of them in each of ` +
            `${samples.length - Math.max(first, 0)} samples (${building} while the page was built); Enter in row 2 ` +
            `changed nothing, ` +
            `${delay === 0 || delay === 2000 ? 'Enter' : 'Escape'} in row 1: rows ${last.join(' | ')}; notice: ` +
            `${seen.notice.join(' / ')}`);
        } finally {
          await legacy.context.close();
        }
      }
    },
  },
  {
    name: '2 the legacy overview asks before it is left with a half-typed port (a reload, a typed address, its tab ' +
      'closed): staying keeps the text, leaving sends nothing and the port stays',
    needs: ['update', 'json'],
    async run() {
      await setRows([app], [A]);
      const legacy = await openLegacyGroup(browser, base, `#slider_${PORT}`, DESTINATION_GROUP);
      const { right } = legacy;
      const input = () => right().locator(`#slider_${PORT}`);
      await until(async () => (await input().inputValue()) === '22501', 10000, 'the legacy page does not show row 1');
      await input().click();
      await input().selectText();
      await legacy.page.keyboard.type('2250');
      const carried = () => legacy.requests.filter((u) => new RegExp(`/${PORT},0,0,0,[01],0,`).test(u));
      const asked = [];
      for (const [how, leave] of [
        ['a reload', () => legacy.page.reload({ timeout: 3000 })],
        ['a typed address', () => legacy.page.goto(base + '/stream', { timeout: 3000 })]]) {
        const stay = (d) => {
          asked.push(`${how}: ${d.type()}`);
          d.dismiss().catch(() => {});
        };
        legacy.page.on('dialog', stay);
        const from = asked.length;
        await leave().catch(() => {});
        await until(() => asked.length > from, 5000, `${how}: the browser did not ask`);
        legacy.page.off('dialog', stay);
        expect(asked[from].endsWith('beforeunload'), `${how}: asked ${asked[from]}`);
        expect((await input().inputValue()) === '2250', `${how}: the field holds ${await input().inputValue()}`);
      }
      // Leaving by closing the tab: asked, and nothing is sent.
      legacy.page.on('dialog', (d) => {
        asked.push(`closing the tab: ${d.type()}`);
        d.accept().catch(() => {});
      });
      await legacy.page.close({ runBeforeUnload: true });
      await until(() => legacy.page.isClosed(), 10000, 'the tab did not close');
      await legacy.context.close();
      await new Promise((r) => setTimeout(r, 1000));
      expect(asked.length === 3 && asked[2].endsWith('beforeunload'), 'asked ' + JSON.stringify(asked));
      expect(carried().length === 0, 'sent ' + carried());
      expect(String(await rows()) === String([A]), `the rows are ${await rows()}`);
      console.log(`     "2250" half typed in row 1: asked at ${asked.join(', ')}; nothing sent, the rows ${await rows()}`);
    },
  },
  {
    name: '3 the legacy overview: "22507" typed in row 2 while the application deletes row 1 is refused and kept ' +
      'with B in row 1; another client then writes row 1 in place (its address, its port, both): the text leaves ' +
      'row 1 for a notice that names B, the notice that said B is row 1 goes, and Enter in row 1 sends nothing',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      const cases = [
        ['its address rewritten', { [IP]: '127.0.0.1' }, '127.0.0.1:22502'],
        ['its port rewritten', { [PORT]: '22501' }, '127.0.0.2:22501'],
        ['both rewritten', { [IP]: '127.0.0.1', [PORT]: '22501' }, A],
      ];
      for (const [how, writes, row1] of cases) {
        await setRows([app], [A, B, C]);
        const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
        try {
          const { right } = legacy;
          const input = (row) => right().locator(`#slider_${PORT + row - 1}`);
          await until(async () => (await input(2).count()) === 1 && (await input(2).inputValue()) === '22502', 10000,
            'the legacy page does not show row 2');
          await input(2).click();
          await input(2).selectText();
          await legacy.page.keyboard.type('225');
          await app.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
          await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
          await legacy.page.keyboard.type('07');
          await legacy.page.keyboard.press('Tab').catch(() => {});
          let seen = {};
          const look = () => right().evaluate((id) => {
            const port1 = document.getElementById(`slider_${id}`);
            return {
              port1: port1 ? port1.value : null, marked1: !!port1 && port1.style.outline !== '',
              notices: Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
                .map((d) => d.textContent),
            };
          }, PORT).catch(() => ({}));
          await until(async () => (seen = await look()).port1 === '22507' && seen.marked1 &&
            seen.notices.some((t) => t.includes(`"22507" typed in row 2 stays with ${B}, row 1 now, in its field`)),
          15000, () => `${how}: the legacy page shows ${JSON.stringify(seen)}`);
          await json([], writes);
          await until(async () => {
            seen = await look();
            return seen.port1 === row1.split(':')[1] && !seen.marked1 &&
              seen.notices.some((t) => t.includes(`"22507" typed in row 2 is kept only in this notice: ${B} is no ` +
                'longer in the list')) && !seen.notices.some((t) => t.includes(`${B}, row 1 now`));
          }, 10000, () => `${how}: the legacy page shows ${JSON.stringify(seen)}`);
          // Enter in row 1: nothing goes to its destination.
          await input(1).click();
          await legacy.page.keyboard.press('Enter');
          const from = legacy.requests.length;
          await until(() => legacy.requests.length > from + 1, 10000, 'the page does not go on');
          expect(String(await rows()) === String([row1, C]), `${how}: after Enter in row 1 the rows are ${await rows()}`);
          console.log(`     "22507" kept in row 1 (B), then row 1 ${how} elsewhere (${row1}): the notices ` +
            `${seen.notices.join(' / ')}`);
        } finally {
          await legacy.context.close();
        }
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors,
});
