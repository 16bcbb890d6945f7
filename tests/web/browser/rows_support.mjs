// The destination rows in the browser checks: their element IDs, the rows as
// /json-1/ reports them, the rows an application page draws, the notices it
// shows (and every word it said), and rows set up by the application's own buttons and /json-1/.
import { expect, fetchUnlessBusy, jsonReader, openAppPage, openPage, until, within } from './harness.mjs';

// Row k of the destination list: these IDs + k.
export const ON = 4217;
export const IP = 4317;
export const PORT = 4417;
export const LIST = 6998;
export const DESTINATION_GROUP = [11030, 11792]; // the legacy menu: the encoder's entry, then its destinations

export function rowsAt(base) {
  const { json, jsonValue } = jsonReader(base);
  const rowCount = async () => Number(await jsonValue(LIST));
  // The rows as /json-1/ reports them: "address:port" each.
  const rows = () => within(30000, 'the rows from /json-1/', async () => {
    const n = await rowCount();
    const ids = [];
    for (let k = 0; k < n; k++) ids.push(IP + k, PORT + k);
    const a = await json(ids);
    return Array.from({ length: n }, (_, k) => `${a[IP + k].value}:${a[PORT + k].value}`);
  });

  // The rows `want` ("address:port" each, switched on), made with the first
  // page's "Add item" and delete buttons and written through /json-1/, drawn
  // by every page and settled.
  async function setRows(pages, want) {
    const page = pages[0];
    for (let n = await rowCount(); n < want.length; n = await rowCount()) {
      const drawn = (await drawnRows(page)).length;
      await page.locator('.kv-list-add').click();
      await until(async () => (await drawnRows(page)).length > drawn && (await rowCount()) > n, 10000, 'no row added');
    }
    for (let n = await rowCount(); n > want.length; n = await rowCount()) {
      await page.locator(`.kv-list-delete[aria-label="Delete row ${n}"]`).click();
      await until(async () => (await rowCount()) < n, 10000, 'no row deleted');
    }
    const writes = {};
    want.forEach((r, k) => Object.assign(writes, { [ON + k]: '1', [IP + k]: r.split(':')[0], [PORT + k]: r.split(':')[1] }));
    await json([], writes);
    for (const p of pages) await settled(p, want);
    expect(String(await rows()) === String(want), 'rows ' + (await rows()));
  }

  // The list's state now (its record's, asked for without a session).
  const listState = async () => {
    const w = Array.from(new Uint16Array(await (await fetchUnlessBusy(`${base}/update-1/${LIST},0,0,0,1/`)).arrayBuffer()));
    return w[2] === LIST ? w[8] + 65536 * w[9] : 0;
  };

  // The rows `want`, set up by an application page of its own.
  async function setRowsBy(browser, want) {
    const setup = await openPage(browser);
    await openAppPage(setup.page, base + '/stream');
    await setRows([setup.page], want);
    await setup.context.close();
  }

  return { json, jsonValue, rowCount, rows, setRows, setRowsBy, listState };
}

// The rows a page draws ("address:port" each).
export const drawnRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.kv-list-row'))
  .filter((r) => r.offsetParent !== null && r.querySelector('.kv-list-delete:not([style*="none"])'))
  .map((r) => {
    const inputs = r.querySelectorAll('input.kv-text-field');
    return inputs.length >= 2 ? `${inputs[0].value}:${inputs[1].value}` : '?';
  }));

// Waits until a page draws the rows `want` and marks none of them as moving
// (a delete or add of its own not drawn yet).
export async function settled(page, want) {
  let last;
  let count;
  await until(async () => {
    last = await drawnRows(page);
    count = await page.evaluate((id) => window.WIDGET[id].value, LIST);
    return String(last) === String(want) && !(await page.locator('.kv-list-row.kv-row-moved').count());
  }, 10000, () => `the tab draws ${last} (its list counts ${count}), not ${want}, or marks rows as moving`);
}

// The notices a page shows, left open.
export const shownNotices = (page) => within(30000, 'a look at the notices', page.evaluate(() => Array
  .from(document.querySelectorAll('.kv-toasts .toast-body')).map((b) => b.textContent.trim())));

// The notices a page shows, each closed as it is read (in one step of the
// page, so that none that comes meanwhile is closed unread).
export const notices = (page) => within(30000, 'a look at the notices', page.evaluate(() => Array
  .from(document.querySelectorAll('.kv-toasts .toast')).map((t) => {
    const text = t.querySelector('.toast-body').textContent.trim();
    t.querySelector('.close').click();
    return text;
  })));

// Everything a page says, recorded by the page itself as it shows it (the
// application's notices, the legacy pages' notices, the overlay), in every
// frame, from its first script on.
export async function recordWords(context) {
  await context.addInitScript(() => {
    window.kvSaid = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      const said = [
        ...document.querySelectorAll('.kv-toasts .toast-body, .kv-overlay'),
        ...Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed'),
      ];
      for (const e of said) {
        if (seen.has(e) || !e.textContent.trim()) continue;
        seen.add(e);
        window.kvSaid.push(e.textContent.trim());
      }
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
}
export const saidIn = async (frames) => (await Promise.all(frames.map((f) => within(30000, 'a look at what a page said',
  f.evaluate(() => window.kvSaid || [])).catch(() => [])))).flat();

// A page's WebSocket passed on to the server, with its frames watched: each
// text the page sends can make the route drop the answer to it (the socket
// then closes under the page, as a lost connection does), hold it until
// released, or answer it busy (503) in the server's place without passing
// it on. route.dropAnswerTo(test, meanwhile), route.holdAnswerTo(test) and
// route.busyTo(test) arm it for the next request whose text passes test (a
// dropped answer waits for meanwhile(), when given, before the socket closes);
// route.release() lets a held answer go; route.sent: the requests' texts.
export async function routeSocket(page) {
  const route = { sent: [], drop: null, hold: null, busy: null, held: null, dropped: 0 };
  await page.routeWebSocket(/\/websocket\/$/, (ws) => {
    const server = ws.connectToServer();
    let pending = null; // what the request in flight asked the route to do with its answer
    ws.onMessage((m) => {
      const text = String(m);
      route.sent.push(text);
      if (route.busy && route.busy(text)) {
        route.busy = null;
        ws.send(Buffer.from([0x01, 0xf7])); // 503, big-endian, and no reply
        return;
      }
      if (route.drop && route.drop(text)) {
        route.drop = null;
        pending = 'drop';
      } else if (route.hold && route.hold(text)) {
        route.hold = null;
        pending = 'hold';
      }
      server.send(m);
    });
    server.onMessage((m) => {
      const what = pending;
      pending = null;
      if (what === 'drop') {
        const meanwhile = route.meanwhile;
        route.meanwhile = null;
        Promise.resolve(meanwhile && meanwhile()).then(() => {
          route.dropped++;
          ws.close({ code: 1011, reason: 'answer lost' });
          server.close();
        });
      } else if (what === 'hold') {
        route.held = () => ws.send(m);
      } else {
        ws.send(m);
      }
    });
  });
  route.dropAnswerTo = (test, meanwhile = null) => {
    route.drop = test;
    route.meanwhile = meanwhile;
  };
  route.holdAnswerTo = (test) => { route.hold = test; };
  route.busyTo = (test) => { route.busy = test; };
  route.release = () => {
    const send = route.held;
    route.held = null;
    if (send) send();
    return !!send;
  };
  return route;
}

// A record of the list: a delete of row `row` (from 1), forced or not.
export const deletesRow = (row) => (text) => new RegExp(`/${LIST},0,0,0,[01],1,${row - 1},0/`).test(text);

// The flags word of element id's record in an update answer (-1: none).
export function flagsIn(body, id) {
  const w = [];
  for (let i = 0; i + 1 < body.length; i += 2) w.push(body[i] | (body[i + 1] << 8));
  let flags = -1;
  for (let p = 0; p + 3 < w.length; p += 4 + w[p + 1]) {
    if (w[p + 2] === id && w[p + 1] >= 5) flags = w[p + 4 + 3];
  }
  return flags;
}

// A page's update request, by its path.
export const isUpdate = (path) => /\/update\d+\//.test(path);
// The request text of a port written in a row: its record, the typed text's codes.
export const codes = (text) => Array.from(Buffer.from(text)).join(',');
export const writesPort = (row, text) => (url) => new RegExp(`/${PORT + row - 1},0,0,0,[01],0,${codes(text)}/`).test(url);
// The session, identity and page an update request names.
export const namedIn = (url) => {
  const m = new RegExp(`/update(\\d+)/${LIST},0,0,0,0,4,(\\d+),(\\d+)(?:,\\d+)?/`).exec(url);
  return m ? { gui: Number(m[1]), identity: Number(m[2]), page: Number(m[3]) } : null;
};
