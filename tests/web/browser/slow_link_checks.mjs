// The legacy overview on a slow link, in headless chromium against a
// running build/kovalink, its /update requests slowed by 0, 0.5, 1 and 2 s
// (half each way) by the browser's routing: with rows A 127.0.0.1:22501, B
// 127.0.0.2:22502 and C 127.0.0.3:22503, "225" typed in row 2's port while
// the application deletes row 1, then "07" and Tab: the text counts for B's
// row as the page drew it, which moved, so it is refused; C keeps 22503;
// the page names the row, is built again with the rows as they are, and
// keeps "22507" in row 2's field, marked, until Escape drops it.
// Usage: node slow_link_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, finishRun, launch, openAppPage, openLegacyGroup, openPage, serverRoutes, until } from './harness.mjs';
import { DESTINATION_GROUP, PORT, rowsAt } from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
fs.mkdirSync(artefacts, { recursive: true });

const { rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const application = await openPage(browser);
const app = application.page;
const errors = () => application.record.errors.filter((e) => !/favicon|Failed to load resource/.test(e));

const checks = [
  {
    name: '1 the legacy overview, its /update slowed by 0-2 s, typing in row 2 while the application deletes ' +
      'row 1: C keeps its port; the page names the refused row, shows the rows as they are and keeps the text, marked',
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
          await input().click();
          await input().selectText();
          await legacy.page.keyboard.type('225');
          await app.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
          const deleted = Date.now();
          await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
          await legacy.page.keyboard.type('07');
          await legacy.page.keyboard.press('Tab').catch(() => {});
          // The page built again with the rows as they are: row 1 is B, and
          // row 2's port field keeps "22507", marked, beside C's address.
          let seen = {};
          await until(async () => {
            seen = await right().evaluate((ids) => {
              const value = (id) => { const e = document.getElementById(id); return e ? e.value : null; };
              const port2 = document.getElementById(`slider_${ids.port + 1}`);
              const reason = document.getElementById(`dec_error_${ids.port + 1}`);
              const notice = Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
                .map((d) => d.textContent);
              return {
                row1: `${value(`string_${ids.ip}`)}:${value(`slider_${ids.port}`)}`, address2: value(`string_${ids.ip + 1}`),
                port2: port2 ? port2.value : null, marked: !!port2 && port2.style.outline !== '',
                reason: reason ? reason.textContent : '', notice,
              };
            }, { ip: PORT - 100, port: PORT }).catch(() => ({}));
            return seen.row1 === B && seen.address2 === '127.0.0.3' && seen.port2 === '22507' && seen.marked &&
              seen.reason && seen.notice.some((t) => t.startsWith('Row 2 was not changed'));
          }, 15000, () => `${delay} ms: the legacy page shows ${JSON.stringify(seen)}`);
          const shown = Date.now() - deleted;
          const after = await rows();
          expect(String(after) === String([B, C]), `${delay} ms: the rows are ${after}`);
          if (delay === 2000) await legacy.page.screenshot({ path: path.join(artefacts, 'rows_legacy_slow_while_deleted.png') });
          if (delay === 0) await legacy.page.screenshot({ path: path.join(artefacts, 'rows_legacy_while_deleted.png') });
          // Escape drops the kept text: C's port shows.
          await input().focus();
          await legacy.page.keyboard.press('Escape');
          await until(async () => (await input().inputValue()) === '22503', 10000, 'Escape does not show C\'s port');
          console.log(`     /update slowed by ${delay} ms: legacy "22507" in row 2 while the application deleted row 1: ` +
            `rows ${after.join(' | ')}; the page built ${built} time(s), shown as they are ${shown} ms after the ` +
            `delete; notice: ${seen.notice.join(' / ')}`);
        } finally {
          await legacy.context.close();
        }
      }
    },
  },
];

const only = process.env.KOVALINK_CHECKS ? new RegExp(process.env.KOVALINK_CHECKS) : null;
await finishRun({
  checks: only ? checks.filter((c) => only.test(c.name)) : checks, available, browser, server, consoleErrors: errors,
});
