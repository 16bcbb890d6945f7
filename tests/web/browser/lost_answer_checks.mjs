// A request whose answer is lost after the server acted on it acts once, in
// headless chromium against a running build/kovalink, the answers dropped,
// held or answered busy by the browser's request routing: with rows A
// 127.0.0.1:45001, B 127.0.0.2:45002 and C 127.0.0.3:45003, "Delete row 2"
// whose answer is lost removes B only, whether the application sends the
// same request again (HTTP, the WebSocket refused as behind a proxy that
// passes none) or a new one (WebSocket), and a second "Delete row 2" on the
// redrawn rows removes C; the legacy overview's port written in row 2, its
// answer lost and the request sent again after the application deleted row
// 1, lands on B once and never on C, and the page says nothing of a
// refusal (the second arrival got the first one's outcome: applied); a
// request the server answers busy
// (503) goes again and the page carries on.
// Usage: node lost_answer_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, launch, openAppPage, openLegacyGroup, openPage, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import {
  DESTINATION_GROUP, IP, PORT, deletesRow, notices, routeSocket, rowsAt, settled,
} from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:45001';
const B = '127.0.0.2:45002';
const C = '127.0.0.3:45003';
fs.mkdirSync(artefacts, { recursive: true });

const { rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection/.test(e));

// An application page whose WebSocket the route refuses (closed before it
// opens, as a proxy that passes none): the page falls back to HTTP. Its
// update requests pass a route that can lose the answer to one after the
// server acted on it (dropAnswerTo), answer one busy in the server's place
// (busyTo), or hold one back (holdNext); sent: the requests' paths.
async function httpPage() {
  const view = await openPage(browser);
  views.push(view);
  const { page } = view;
  await page.routeWebSocket(/\/websocket\/$/, (ws) => ws.close({ code: 1011, reason: 'no WebSocket here' }));
  const route = { sent: [], drop: null, busy: null, lost: 0 };
  await page.route(/\/update\d+\//, async (r) => {
    const text = new URL(r.request().url()).pathname;
    route.sent.push(text);
    if (route.busy && route.busy(text)) {
      route.busy = null;
      await r.fulfill({ status: 503, body: 'Server busy, please retry' });
    } else if (route.drop && route.drop(text)) {
      route.drop = null;
      await r.fetch(); // the server acts...
      route.lost++;
      await r.abort('failed'); // ...and its answer is lost
    } else {
      await r.continue().catch(() => {});
    }
  });
  route.dropAnswerTo = (test) => { route.drop = test; };
  route.busyTo = (test) => { route.busy = test; };
  await openAppPage(page, base + '/stream');
  await until(() => route.sent.length > 2, 20000, 'the page does not fall back to HTTP');
  return { page, route };
}

async function socketPage() {
  const view = await openPage(browser);
  views.push(view);
  const route = await routeSocket(view.page);
  await openAppPage(view.page, base + '/stream');
  return { page: view.page, route };
}

// Deletes row 2 on a page whose route loses the answer, then deletes row 2
// again on the rows as redrawn; returns what the page was told.
async function deleteTwice(page, route, how) {
  await setRows([page], [A, B, C]);
  await notices(page);
  route.dropAnswerTo(deletesRow(2));
  const from = route.sent.length;
  await page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
  await until(() => route.dropped > 0 || route.lost > 0, 10000, 'no answer was lost');
  route.dropped = 0;
  route.lost = 0;
  await settled(page, [A, C]);
  const after = await rows();
  const times = route.sent.slice(from).filter(deletesRow(2)).length;
  expect(String(after) === String([A, C]), `${how}: the rows are ${after}`);
  const told = await notices(page);
  await page.screenshot({ path: path.join(artefacts, `lost_answer_delete_${how}.png`) });
  // A deliberate second delete, made on the rows as redrawn, acts.
  await page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
  await settled(page, [A]);
  const last = await rows();
  expect(String(last) === String([A]), `${how}: after the second delete the rows are ${last}`);
  console.log(`     ${how}: "Delete row 2" went ${times} time(s), its answer lost: rows ${after.join(' | ')}` +
    (told.length ? `; told: ${told.join(' / ')}` : '') + `; the second delete: rows ${last.join(' | ')}`);
  return told;
}

const checks = [
  {
    name: '1 HTTP (the WebSocket refused): "Delete row 2" whose answer is lost after the server acted goes again ' +
      'as it was: one row goes (A and C stay); the server answers the second sending with what the first did, ' +
      'so the page says nothing; a second "Delete row 2" on the redrawn rows removes C',
    needs: ['update', 'json'],
    async run() {
      const { page, route } = await httpPage();
      const told = await deleteTwice(page, route, 'HTTP');
      expect(told.length === 0, `the page said: ${JSON.stringify(told)}`);
    },
  },
  {
    name: '2 WebSocket: "Delete row 2" whose answer is lost after the server acted (the socket closes): one row ' +
      'goes; a second "Delete row 2" on the redrawn rows removes C',
    needs: ['update', 'json'],
    async run() {
      const { page, route } = await socketPage();
      await deleteTwice(page, route, 'WebSocket');
    },
  },
  {
    name: '3 the legacy overview: a port written in row 2 whose answer is lost after the server acted, sent ' +
      'again after the application deleted row 1: applied once, to B; C keeps 45003 and its field shows it; the ' +
      'server answers the second sending with what the first did: the page shows the rows as they are and says ' +
      'nothing of a refusal',
    needs: ['update', 'json'],
    async run() {
      const app = await socketPage();
      await setRows([app.page], [A, B, C]);
      const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
      views.push(legacy);
      try {
        const { right } = legacy;
        const writes = (url) => new RegExp(`/${PORT + 1},0,0,0,[01],0,`).test(url);
        let first = null;
        let again = null;
        const deleted = { done: false };
        const afterTheDelete = () => until(() => deleted.done, 30000, 'the application did not delete row 1')
          .catch(() => {});
        // Every sending of the port but the first reaches the server after
        // the application deleted row 1, however long that takes: the first
        // sending's answer is held meanwhile, then lost, and a sending again
        // before the delete (the page's 6 s for an answer ran out) is held.
        await legacy.page.route(/\/update\d+\//, async (r) => {
          const url = r.request().url();
          if (writes(url) && !first) {
            const response = await r.fetch(); // the server applies it to B...
            // (A loaded server may answer busy, applying nothing: the page sends
            // it again by itself, and that sending is the first.)
            if (response.status() === 503) {
              await r.fulfill({ response }).catch(() => {});
              return;
            }
            first = url;
            await afterTheDelete();
            await r.abort('failed'); // ...and the answer is lost
          } else if (writes(url)) {
            again = again || url;
            await afterTheDelete();
            await r.continue().catch(() => {});
          } else {
            await r.continue().catch(() => {});
          }
        });
        const input = () => right().locator(`#slider_${PORT + 1}`);
        await until(async () => (await input().count()) === 1 && (await input().inputValue()) === '45002', 10000,
          'the legacy page does not show row 2');
        await input().click();
        await input().selectText();
        await legacy.page.keyboard.type('45012');
        await legacy.page.keyboard.press('Tab');
        await until(async () => String(await rows()) === String([A, '127.0.0.2:45012', C]), 20000,
          async () => `the first sending did not reach B: ${await rows()} (the page ` +
            `${first ? 'sent it' : 'did not send it'}; its field holds ${await input().inputValue({ timeout: 1000 }).catch(() => '?')})`);
        await app.page.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        await until(async () => (await rowCount()) === 2, 10000, 'row 1 was not deleted');
        deleted.done = true;
        await until(() => again, 20000, 'the legacy page did not send the port again');
        let seen = {};
        await until(async () => {
          seen = await right().evaluate((ids) => {
            const value = (id) => { const e = document.getElementById(id); return e ? e.value : null; };
            const port2 = document.getElementById(`slider_${ids.port + 1}`);
            const notice = Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
              .map((d) => d.textContent);
            return {
              row1: `${value(`string_${ids.ip}`)}:${value(`slider_${ids.port}`)}`, address2: value(`string_${ids.ip + 1}`),
              port2: port2 ? port2.value : null, marked: Array.from(document.querySelectorAll('input'))
                .some((e) => e.style.outline !== ''), notice,
            };
          }, { ip: IP, port: PORT }).catch(() => ({}));
          return seen.row1 === '127.0.0.2:45012' && seen.address2 === '127.0.0.3' && seen.port2 === '45003';
        }, 15000, () => `the legacy page shows ${JSON.stringify(seen)}`);
        const after = await rows();
        expect(String(after) === String(['127.0.0.2:45012', C]), `the rows are ${after}`);
        expect(first === again, 'the page did not send the same request again');
        // Nothing said of a refusal; nothing kept in a field.
        expect(seen.notice.length === 0, `the notice: ${JSON.stringify(seen.notice)}`);
        expect(!seen.marked, 'a field keeps a text');
        await legacy.page.screenshot({ path: path.join(artefacts, 'lost_answer_legacy.png') });
        console.log(`     legacy "45012" in row 2 sent twice, row 1 deleted between: rows ${after.join(' | ')}; ` +
          `row 2's field holds ${seen.port2} (C's); notice: ${seen.notice.join(' / ')}`);
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '4 a request the server answers busy (503) goes again and the page carries on (HTTP, WebSocket)',
    needs: ['update', 'json'],
    async run() {
      for (const [how, open] of [['HTTP', httpPage], ['WebSocket', socketPage]]) {
        const { page, route } = await open();
        await setRows([page], [A, B]);
        // (The record is forced when the page asks for every element again,
        // as it does after its WebSocket, tried again, was refused.)
        const writes = (t) => new RegExp(`/${PORT},0,0,0,[01],0,`).test(t);
        route.busyTo(writes);
        await field(page, PORT).click();
        await page.keyboard.press('Control+A');
        await page.keyboard.type('45011');
        await page.keyboard.press('Enter');
        await until(async () => (await rows())[0] === '127.0.0.1:45011', 10000, async () => `${how}: the rows are ${await rows()}`);
        const times = route.sent.filter((t) => new RegExp(`/${PORT},0,0,0,[01],0,52,53,48,49,49/`).test(t)).length;
        await page.locator('.kv-list-add').click();
        await until(async () => (await rowCount()) === 3, 10000, `${how}: the page did not carry on after the busy answer`);
        const overlay = await page.locator('.kv-overlay').count();
        expect(overlay === 0, `${how}: the page shows its overlay`);
        expect(times === 2, `${how}: the port went ${times} times`);
        console.log(`     ${how}: the port's request answered busy, sent again: ${times} sendings, rows ${(await rows()).join(' | ')}`);
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors,
});
