// A request that reaches the server twice is one request, in headless
// chromium against a running build/kovalink: the answer to a change is lost
// after the server acted on it, by a real HTTP proxy (browser/proxy.mjs,
// which passes no WebSocket) that reads the answer and then closes the
// browser's kept-alive connection without a byte of it (the browser, or the
// page, sends the same request again), or by a WebSocket closed under the
// page once the server answered (the page sends it again over HTTP). With
// rows A 127.0.0.1:45001, B 127.0.0.2:45002 and C 127.0.0.3:45003:
// "Delete row 2", "Add item", a port written in row 2 (another client writes
// that port between the two arrivals) and a port written in row 2 while
// another client deletes row 1, from the application (HTTP behind the proxy,
// and WebSocket) and the legacy overview behind the proxy (its ports: it has
// no "Delete row N" or "Add item"). In each: applied once, the page draws
// the rows as they are, says nothing of the request (nothing it could say
// of a refusal would be true; an overlay of the lost connection, gone once
// answered, is no word of it), and a second "Delete row 2" removes the row
// it draws there.
// Usage: node twice_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, launch, openAppPage, openLegacyGroup, openPage, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import {
  DESTINATION_GROUP, IP, LIST, PORT, deletesRow, drawnRows, recordWords, routeSocket, rowsAt, saidIn, settled,
} from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:45001';
const B = '127.0.0.2:45002';
const C = '127.0.0.3:45003';
fs.mkdirSync(artefacts, { recursive: true });

const { json, rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const behind = `http://127.0.0.1:${proxy.port}`;
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION/.test(e));

const addsRow = (text) => new RegExp(`/${LIST},0,0,0,[01],2,\\d+,0/`).test(text);
const writesPort2 = (text) => new RegExp(`/${PORT + 1},0,0,0,[01],0,`).test(text);

// The other client: an application page of its own session, straight to the program.
const otherView = await openPage(browser);
views.push(otherView);
const other = otherView.page;
await openAppPage(other, base + '/stream');
const deleteRow1Elsewhere = async () => {
  const n = await rowCount();
  await other.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
  await until(async () => (await rowCount()) === n - 1, 10000, 'the other client did not delete row 1');
};
const writePort2Elsewhere = () => json([], { [PORT + 1]: '45022' });

// The application over HTTP behind the proxy (its WebSocket refused there):
// the answer to the next request that passes test is lost after the
// program answered it, meanwhile() done before the connection closes;
// arrivals(): how often the program got the request whose answer was lost.
async function appBehindProxy() {
  const view = await openPage(browser);
  views.push(view);
  await recordWords(view.context);
  const sent = [];
  view.page.on('request', (r) => { if (/\/update\d+\//.test(r.url())) sent.push(new URL(r.url()).pathname); });
  await openAppPage(view.page, behind + '/stream');
  let lostPath = null;
  return {
    view, page: view.page, frames: () => [view.page], pageSent: () => sent.filter((p) => p === lostPath).length,
    lose(test, meanwhile) {
      lostPath = null;
      proxy.loseAnswerTo((p) => test(p) && (lostPath = p) !== null, meanwhile);
    },
    lost: () => lostPath !== null && proxy.arrivals.filter((p) => p === lostPath).length >= 2,
    arrivals: () => proxy.arrivals.filter((p) => p === lostPath).length,
  };
}

// The application over its WebSocket, straight to the program: the socket
// closes under the page once the program answered; the page sends the
// request again over HTTP.
async function appOverSocket() {
  const view = await openPage(browser);
  views.push(view);
  await recordWords(view.context);
  const route = await routeSocket(view.page);
  const http = [];
  view.page.on('request', (r) => { if (/\/update\d+\//.test(r.url())) http.push(new URL(r.url()).pathname); });
  await openAppPage(view.page, base + '/stream');
  let lostText = null;
  const arrivals = () => [...route.sent, ...http].filter((t) => t === lostText).length;
  return {
    view, page: view.page, frames: () => [view.page],
    lose(test, meanwhile) {
      lostText = null;
      route.dropAnswerTo((t) => test(t) && (lostText = t) !== null, meanwhile);
    },
    lost: () => lostText !== null && arrivals() >= 2,
    arrivals,
  };
}

async function typePort2(t, text) {
  await field(t.page, PORT + 1).click();
  await t.page.keyboard.press('Control+A');
  await t.page.keyboard.type(text);
  await t.page.keyboard.press('Enter');
}

// What the page says while it is watched: none of it, as nothing it could
// say of a refusal would be true. The application's overlay of a lost
// connection speaks of the connection, not of the request: the proxy
// closed it without the answer (where the browser does not send the
// request again itself), or the answer came later than the page waits (a
// loaded machine); it is counted, and it has gone once the page is
// answered. Returns how often it showed.
const connectionLost = (text) => text.startsWith('Connection Lost');
async function quietFor(t, how) {
  const said = t.said ? t.said : await saidIn(t.frames());
  const words = said.filter((x) => !connectionLost(x));
  expect(words.length === 0, `${how}: the page said ${JSON.stringify(words)}`);
  if (!t.said) {
    await until(async () => (await t.page.locator('.kv-overlay').count()) === 0, 10000,
      async () => `${how}: the overlay stays: ${await t.page.locator('.kv-overlay').textContent().catch(() => '')}`);
  }
  return said.length - words.length;
}

// A second "Delete row 2" on the rows as the page draws them removes the row drawn there.
async function deleteRow2Again(t, how) {
  const drawn = await drawnRows(t.page);
  await t.page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
  const want = drawn.filter((_, k) => k !== 1);
  await until(async () => String(await rows()) === String(want), 10000,
    async () => `${how}: the second "Delete row 2" on ${drawn} left ${await rows()}`);
  await settled(t.page, want);
  return drawn[1];
}

const APP_CASES = [
  {
    what: '"Delete row 2"',
    start: [A, B, C],
    async act(t) {
      t.lose(deletesRow(2));
      await t.page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
    },
    want: [A, C],
  },
  {
    what: '"Add item"',
    start: [A, B],
    async act(t) {
      t.lose(addsRow);
      await t.page.locator('.kv-list-add').click();
    },
    want: null, // three rows: A, B and the new one
  },
  {
    what: 'a port written in row 2, another client writing that port between the arrivals',
    start: [A, B, C],
    meanwhile: writePort2Elsewhere,
    async act(t) {
      t.lose(writesPort2, writePort2Elsewhere);
      await typePort2(t, '45012');
    },
    want: [A, '127.0.0.2:45022', C],
  },
  {
    what: 'a port written in row 2 while another client deletes row 1',
    start: [A, B, C],
    meanwhile: deleteRow1Elsewhere,
    async act(t) {
      t.lose(writesPort2, deleteRow1Elsewhere);
      await typePort2(t, '45012');
    },
    want: ['127.0.0.2:45012', C],
  },
];

async function appCase(t, how, c) {
  await setRows([other, t.page], c.start);
  await Promise.all(t.frames().map((f) => f.evaluate(() => { window.kvSaid = []; })));
  await c.act(t);
  await until(() => t.lost(), 20000, `${how}: the request whose answer was lost did not reach the program again`);
  let want = c.want;
  if (!want) {
    await until(async () => (await rowCount()) === c.start.length + 1, 10000, `${how}: no row added`);
    want = await rows();
  }
  await until(async () => String(await rows()) === String(want), 10000, async () => `${how}: the rows are ${await rows()}`);
  await settled(t.page, want);
  expect(String(await rows()) === String(want), `${how}: applied more than once: ${await rows()}`);
  const lost = await quietFor(t, how);
  const arrivals = t.arrivals();
  const sent = t.pageSent ? `, the page sent it ${t.pageSent()} time(s)` : '';
  const removed = await deleteRow2Again(t, how);
  await quietFor(t, how);
  await t.page.screenshot({ path: path.join(artefacts, `twice_${how.replace(/\W+/g, '_')}.png`) });
  console.log(`     ${how}: it reached the program ${arrivals} times${sent}; the page draws ${want.join(' | ')}, says ` +
    `nothing${lost ? ` (its overlay of a lost connection shown ${lost} time(s))` : ''}; the second "Delete row 2" ` +
    `removed ${removed}`);
}

// The legacy overview behind the proxy: the destination rows' fields.
// Its notices are read as it is watched (every wait looks).
async function legacyBehindProxy() {
  const legacy = await openLegacyGroup(browser, behind, `#slider_${PORT + 1}`, DESTINATION_GROUP);
  views.push(legacy);
  const right = () => legacy.page.frame({ name: 'right' });
  const said = [];
  const look = async () => {
    for (const f of legacy.page.frames()) {
      const texts = await f.evaluate(() => Array.from(document.querySelectorAll('body > div'))
        .filter((d) => d.style.position === 'fixed')
        .map((d) => d.textContent.trim()).filter((x) => x)).catch(() => []);
      for (const x of texts) if (!said.includes(x)) said.push(x);
    }
  };
  let lostPath = null;
  return {
    legacy, right, said, look, pageSent: () => legacy.requests.filter((p) => p === lostPath).length,
    lose(test, meanwhile) {
      lostPath = null;
      proxy.loseAnswerTo((p) => test(p) && (lostPath = p) !== null, meanwhile);
    },
    lost: () => lostPath !== null && proxy.arrivals.filter((p) => p === lostPath).length >= 2,
    arrivals: () => proxy.arrivals.filter((p) => p === lostPath).length,
  };
}

// The rows the legacy overview's fields show ("address:port" each, of the first n).
const legacyRows = (right, n) => right().evaluate(({ ip, port, n }) => Array.from({ length: n }, (_, k) => {
  const a = document.getElementById(`string_${ip + k}`);
  const p = document.getElementById(`slider_${port + k}`);
  return a && p ? `${a.value}:${p.value}` : '?';
}), { ip: IP, port: PORT, n }).catch(() => []);

const LEGACY_CASES = APP_CASES.filter((c) => c.meanwhile);

const checks = [
  {
    name: '1 HTTP behind a proxy that reads the answer and closes the connection without it: "Delete row 2", ' +
      '"Add item", a port, a port while another client deletes row 1: each applied once, drawn as the rows are, ' +
      'nothing said; a second "Delete row 2" removes the row drawn there',
    needs: ['update', 'json'],
    async run() {
      const t = await appBehindProxy();
      for (const c of APP_CASES) await appCase(t, `HTTP behind the proxy, ${c.what}`, c);
      await t.view.context.close();
    },
  },
  {
    name: '2 WebSocket closed after the server acted: the same four, each applied once, drawn as the rows are, ' +
      'nothing said; a second "Delete row 2" removes the row drawn there',
    needs: ['update', 'json'],
    async run() {
      const t = await appOverSocket();
      for (const c of APP_CASES) await appCase(t, `WebSocket, ${c.what}`, c);
      await t.view.context.close();
    },
  },
  {
    name: '3 the legacy overview behind the proxy: a port written in row 2 (another client writing it between the ' +
      'arrivals), and while another client deletes row 1: applied once, its fields show the rows as they are, ' +
      'nothing said',
    needs: ['update', 'json'],
    async run() {
      const t = await legacyBehindProxy();
      try {
        for (const c of LEGACY_CASES) {
          const how = `legacy overview, ${c.what}`;
          await setRows([other], c.start);
          const input = () => t.right().locator(`#slider_${PORT + 1}`);
          await until(async () => String(await legacyRows(t.right, 3)) === String(c.start), 15000,
            async () => `${how}: the legacy page shows ${await legacyRows(t.right, 3)}`);
          t.said.length = 0;
          t.lose(writesPort2, async () => {
            await c.meanwhile();
            await t.look();
          });
          await input().click();
          await input().selectText();
          await t.legacy.page.keyboard.type('45012');
          await t.legacy.page.keyboard.press('Tab');
          const watching = (fn) => async () => (await t.look(), fn());
          await until(watching(() => t.lost()), 20000, `${how}: the request whose answer was lost did not reach the ` +
            'program again');
          await until(watching(async () => String(await rows()) === String(c.want)), 10000,
            async () => `${how}: the rows are ${await rows()}`);
          await until(watching(async () => String(await legacyRows(t.right, c.want.length)) === String(c.want)), 15000,
            async () => `${how}: the legacy page shows ${await legacyRows(t.right, c.want.length)}`);
          // Watched a while longer: a notice would come with the rows redrawn.
          const until2 = Date.now() + 2000;
          await until(watching(() => Date.now() > until2), 10000, 'the watch');
          expect(String(await rows()) === String(c.want), `${how}: applied more than once: ${await rows()}`);
          await quietFor(t, how);
          await t.legacy.page.screenshot({ path: path.join(artefacts, `twice_${how.replace(/\W+/g, '_')}.png`) });
          console.log(`     ${how}: it reached the program ${t.arrivals()} times, the page sent it ${t.pageSent()} ` +
            `time(s); the page shows ` +
            `${c.want.join(' | ')}, says nothing`);
        }
      } finally {
        await t.legacy.context.close().catch(() => {}); // a failure above is the verdict
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
