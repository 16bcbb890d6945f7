// A destination row is written where the operator saw it, across tabs, in
// headless chromium against a running build/kovalink: with rows A
// 127.0.0.1:22501, B 127.0.0.2:22502 and C 127.0.0.3:22503, a port typed in
// row 2 (or 3) of one tab while another tab deletes row 1 never reaches
// another destination nor makes a row: it is refused, kept in its field
// with the reason, and the row named (keys that reach the kept text go on
// in it, and Enter sends it to its destination); two tabs deleting row 2
// within 0-150 ms remove one row; a tab's own delete of row 2 then a port in the row that moved up: refused
// and kept when typed before the redraw (the delete's answer held back by
// the browser's routing), applied to that row when typed after; three tabs
// adding, typing in row 3 and deleting row 1 0-400 ms apart: the delete
// acts, the port lands on C or is refused only when the delete came first,
// and nothing is refused because of the add; a text refused is kept with
// the destination it was typed for (its row as it now is, or the notice);
// three clicks on "Add item" 100 ms apart add three rows (WebSocket, HTTP,
// a 1 s link, the first one's answer lost). At 100 rows "Add item" is refused with a word beside it that
// the list is full. (The legacy overview's rows: slow_link_checks.mjs.)
// Usage: node rows_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, fetchUnlessBusy, finishRun, launch, openAppPage, openPage, sectionField as field, serverRoutes, until, within,
} from './harness.mjs';
import {
  IP, LIST, PORT, deletesRow, drawnRows, notices, recordWords, routeSocket, rowsAt, saidIn, settled, shownNotices,
} from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
const D = '127.0.0.4:22504';
fs.mkdirSync(artefacts, { recursive: true });

const { json, rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
// The driver's log of its actions: a click whose target a notice covers.
const driverLog = [];
const browser = await launch(driverLog);
const tabs = [await openPage(browser), await openPage(browser), await openPage(browser)];
const more = [];
const errors = () => tabs.concat(more).flatMap((t) => t.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection/.test(e));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The first tab's WebSocket passes through a route that can hold an answer.
const socket = await routeSocket(tabs[0].page);
// Every notice the first tab shows, closed since or not.
await recordWords(tabs[0].context);

// Rows A, B and C on, drawn by the first two tabs and settled.
const threeRows = () => setRows([tabs[0].page, tabs[1].page], [A, B, C]);

// Keys pressed in a page (a key, or a text typed with type = true), bound
// by a hang guard.
const keys = (page, what, type = false) => within(30000, `the keys "${what}"`,
  () => (type ? page.keyboard.type(what) : page.keyboard.press(what)));

async function typeInto(page, id, text) {
  await field(page, id).click();
  await keys(page, 'Control+A');
  await keys(page, text, true);
}

// When a click lands in the page (ms since the epoch), and the row it
// landed in as the page drew it then ("address:port").
const clickedAt = (page) => page.evaluate(() => window.kvLastClick || 0);
const clickedRow = (page) => page.evaluate(() => window.kvLastClickRow || '');
const watchClicks = (page) => page.evaluate(() => {
  window.addEventListener('click', (e) => {
    window.kvLastClick = performance.timeOrigin + performance.now();
    const row = e.target.closest && e.target.closest('.kv-list-row');
    const inputs = row ? row.querySelectorAll('input.kv-text-field') : [];
    window.kvLastClickRow = inputs.length >= 2 ? `${inputs[0].value}:${inputs[1].value}` : '';
  }, true);
});

// The field of a row: whether it holds a text the server refused (kept,
// marked, with the reason under it), and its text.
const refusedIn = (page, id) => within(30000, 'a look at a field', () => page.evaluate((i) => {
  const input = document.querySelector(`main .kv-sections .kv-element[data-id="${i}"] input.kv-text-field`);
  const reason = input && input.parentElement.querySelector('.kv-rows-refused');
  return input ? { kept: input.classList.contains('kv-row-refused'), text: input.value, reason: reason ? reason.textContent.trim() : '' } : null;
}, id));
// Escape in a field that keeps a refused text: it is dropped, the live
// value shows.
async function dropKept(page, id) {
  const kept = await refusedIn(page, id);
  if (!kept || !kept.kept || !(await field(page, id).isVisible())) return;
  await field(page, id).focus();
  await page.keyboard.press('Escape');
}

// Every update request a page sends (over its WebSocket or HTTP) and every
// answer it gets, with the time (ms); answerTo(test): the first request whose text
// passes test, with when it left and when its answer came (null: not yet).
function watchUpdatesOf(page) {
  const frames = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => frames.push({ at: Date.now(), sent: true, text: String(f.payload) }));
    ws.on('framereceived', () => frames.push({ at: Date.now(), sent: false }));
  });
  // A page whose socket did not open in time (a loaded machine) sends over
  // HTTP: such a request is answered by its own response.
  const posts = new Map();
  page.on('request', (r) => {
    if (r.method() !== 'POST' || !/\/update/.test(r.url())) return;
    const post = { at: Date.now(), sent: true, http: true, text: r.url(), answered: null };
    posts.set(r, post);
    frames.push(post);
  });
  page.on('requestfinished', (r) => {
    const post = posts.get(r);
    if (post) post.answered = Date.now();
  });
  const answerTo = (test, from = 0) => {
    const k = frames.findIndex((f, i) => i >= from && f.sent && test(f.text));
    if (k < 0) return null;
    if (frames[k].http) return { sent: frames[k].at, answered: frames[k].answered, http: true };
    const answer = frames.slice(k + 1).find((f) => !f.sent && !f.http);
    return { sent: frames[k].at, answered: answer ? answer.at : null };
  };
  return { frames, answerTo };
}

const checks = [
  {
    name: '1 tab 1 types in row 2 (and in row 3) while tab 2 deletes row 1: no other destination takes the port, ' +
      'no row is made; ' +
      'what was typed is refused, the row named, and the text kept with the reason in the row of the destination ' +
      'it was typed for (B, C: now rows 1, 2), never beside another: a click into row 2 and Enter leave C as it ' +
      'was, Enter in the kept text (or the keys that reached it first) puts it on its destination',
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
        // Row 2 stays: the rest is typed once its field says the rows moved
        // under it (tab 1 drew the delete), where a keystroke that took the
        // rows as drawn would send the text to C.
        if (row === 2) {
          await until(() => one.locator('.kv-rows-moved').count(), 10000, 'row 2\'s field does not say the rows moved');
        }
        await field(one, PORT + row - 1).focus();
        await keys(one, 'End');
        await keys(one, rest, true);
        if (row === 2) {
          await one.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'rows_typed_row2_while_moved.png') });
        }
        await keys(one, 'Enter');
        const entered = Date.now() - deleted;
        const typed = first + rest;
        const meant = [B, C][row - 2];
        const meantWith = (p) => (row === 2 ? [`127.0.0.2:${p}`, C] : [B, `127.0.0.3:${p}`]);
        const keptThere = `; ${meant} is row ${row - 1} now, and the text is kept in its field there`;
        let told = [];
        let said = [];
        // (Row 3 goes with the delete: its field is left, and what it held
        // then is committed. Refused, it is kept in C's field, which takes
        // the focus the hidden field lost; when that came before the last
        // keys, they went into the kept text: typed on, it is an edit on the
        // rows as drawn, which Enter sends to its row, C's, and the notice
        // that kept it there goes.)
        const named = (t) => t.includes(' was not applied to Port in row ' + row + ':') && t.startsWith(`"${first}`);
        const typedOnKept = async () => (said = await saidIn([one])).some((t) => named(t) && t.includes(keptThere)) &&
          String(await rows()) === String(meantWith(typed));
        await until(async () => (told = told.concat(await notices(one))).some(named) || typedOnKept(), 10000,
          () => `"${typed}" in row ${row}: no word: ${JSON.stringify(told)} (said: ${JSON.stringify(said)})`)
          .catch(async (e) => {
            throw new Error(`${e.message}; the rows are ${await rows()}; the field: ` +
              JSON.stringify(await refusedIn(one, PORT + row - 1)));
          });
        if (!told.some(named)) {
          await settled(one, meantWith(typed));
          console.log(`     "${typed}" in row ${row}, Enter ${entered} ms after the other tab's delete: "${first}" was ` +
            `refused and kept in row ${row - 1} (${meant}) before the last keys, which went into it: rows ` +
            `${meantWith(typed).join(' | ')}; said: ${said.filter(named).join(' / ')}`);
          continue;
        }
        const after = await rows();
        // The edit began before the delete: it counts for B's row, which
        // had moved: refused, whatever the timing.
        expect(String(after) === String([B, C]), `"${typed}" in row ${row}: the rows are ${after}`);
        // The text refused (what the field held when it went) stays with
        // its destination, now a row up; the field typed in shows the
        // destination there now, or is gone with the row.
        const refused = told.find(named).match(/^"([^"]*)"/)[1];
        expect(told.find(named).includes(keptThere), `"${refused}": told ${JSON.stringify(told)}`);
        let kept;
        await until(async () => (kept = await refusedIn(one, PORT + row - 2)) && kept.kept && kept.text === refused,
          10000, () => `row ${row - 1}'s field: ${JSON.stringify(kept)}`);
        expect(kept.reason, `row ${row - 1}'s field gives no reason`);
        if (row === 2) {
          const there = await refusedIn(one, PORT + 1);
          expect(there && !there.kept && there.text === '22503', `row 2's field (C's): ${JSON.stringify(there)}`);
          await one.screenshot({ path: path.join(artefacts, 'rows_typed_row2_while_deleted.png') });
          // A click into C's field and Enter: nothing goes to C.
          await field(one, PORT + 1).click();
          await keys(one, 'Enter');
        }
        // Enter in the kept text: it goes to its destination.
        await field(one, PORT + row - 2).focus();
        await keys(one, 'End');
        await keys(one, 'Enter');
        const want = meantWith(refused);
        await until(async () => String(await rows()) === String(want), 10000, async () => `"${refused}" sent again from ` +
          `row ${row - 1}: the rows are ${await rows()}`);
        await settled(one, want);
        console.log(`     "${typed}" in row ${row}, Enter ${entered} ms after the other tab's delete: rows ${after.join(' | ')}; ` +
          `refused: ${told.join(' / ')}; "${refused}" kept in row ${row - 1} (${meant}), Enter there: rows ${want.join(' | ')}`);
      }
    },
  },
  {
    name: '2 two tabs delete row 2 within 0-150 ms: one row goes (A and C stay); the other tab is told that B is ' +
      'no longer in the list, never that row 2 was not deleted',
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
        const saw = [await clickedRow(one), await clickedRow(two)];
        await until(async () => (await rowCount()) < 3, 10000, 'no row deleted');
        await settled(one, await rows());
        await settled(two, await rows());
        const after = await rows();
        if (gap === 150) await two.screenshot({ path: path.join(artefacts, 'rows_two_deletes.png') });
        let told = [];
        const tell = async () => (told = told.concat(await notices(one), await notices(two)));
        if (saw[1] === C) {
          // The first delete was drawn in the second tab before its click
          // (a quick machine): it deleted C as it showed it, a row of its
          // own, and nothing is to be told.
          expect(saw[0] === B, `${gap} ms: the first tab's click was on ${saw[0]}`);
          await until(async () => String(await rows()) === String([A]), 10000,
            async () => `${gap} ms: the second tab clicked C's row, and the rows are ${await rows()}`);
          await tell();
          expect(!told.some((t) => t.startsWith('Row 2 was not deleted') || t.includes('no longer in the list')),
            `${gap} ms: told ${JSON.stringify(told)}`);
          console.log(`     clicks ${measured} ms apart, the second after its tab drew the first: rows ` +
            `${(await rows()).join(' | ')}; nothing told`);
          continue;
        }
        expect(String(saw) === String([B, B]), `${gap} ms: the clicks were on ${saw.join(' and ')}`);
        await until(async () => (await tell())
          .some((t) => t.startsWith(`${B} (row 2) is no longer in the list: it was removed elsewhere`)), 10000,
        async () => `${gap} ms (clicks ${measured} ms apart): nobody told: ${JSON.stringify(told)}; the rows are ` +
          `${await rows()}; the tabs draw ${await drawnRows(one)} and ${await drawnRows(two)}`);
        expect(String(after) === String([A, C]), `${gap} ms: the rows are ${after}`);
        expect(!told.some((t) => t.startsWith('Row 2 was not deleted')), `${gap} ms: told ${JSON.stringify(told)}`);
        console.log(`     clicks ${measured} ms apart: rows ${after.join(' | ')}; told: ${told.join(' / ')}`);
      }
    },
  },
  {
    name: '3 one tab deletes row 2 and types in the row that moved up: typed before the rows were redrawn (the ' +
      'delete\'s answer held back), the text is refused and, as the row it was typed in showed B, which is gone, ' +
      'kept in the notice that says so, not in C\'s field; typed after, it lands on that row; never on another',
    needs: ['update', 'json'],
    async run() {
      // On a phone's width.
      const page = tabs[0].page;
      await page.setViewportSize({ width: 390, height: 844 });
      await openAppPage(page, base + '/stream');
      for (const [key, held] of [['Tab', true], ['Enter', true], ['Enter', false]]) {
        await threeRows();
        await notices(page);
        if (held) socket.holdAnswerTo(deletesRow(2));
        await page.locator('.kv-list-delete[aria-label="Delete row 2"]').click();
        const clicked = Date.now();
        if (held) await until(() => socket.held, 10000, 'the server did not answer the delete');
        else await settled(page, [A, C]);
        await typeInto(page, PORT + 1, '22599');
        await page.keyboard.press(key);
        const typed = Date.now() - clicked;
        if (held) socket.release();
        let told = [];
        if (held) {
          await until(async () => (told = told.concat(await notices(page))).some((t) => t.includes('"22599"')), 10000,
            () => `${key}: no word: ${JSON.stringify(told)}`);
          await settled(page, [A, C]);
          const kept = await refusedIn(page, PORT + 1);
          expect(kept && !kept.kept && kept.text === '22503', `${key}: row 2's field (C's): ${JSON.stringify(kept)}`);
          expect(told.some((t) => t.includes('"22599" was not applied to Port in row 2') &&
            t.endsWith(`; ${B} is no longer in the list, so the text is kept only in this notice`)),
          `${key}: told ${JSON.stringify(told)}`);
          if (key === 'Enter') await page.screenshot({ path: path.join(artefacts, 'rows_own_delete_then_typed_390.png') });
        }
        const want = held ? [A, C] : [A, '127.0.0.3:22599'];
        await until(async () => String(await rows()) === String(want), 10000, async () => `${key}: the rows are ${await rows()}`);
        await settled(page, want);
        console.log(`     Delete row 2, "22599" + ${key} in row 2 ${typed} ms later, ` +
          (held ? 'before the redraw' : 'after the redraw') + `: rows ${want.join(' | ')}` +
          (held ? `; refused: ${told.join(' / ')}` : ''));
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    },
  },
  {
    name: '4 three tabs 0-400 ms apart: one adds a row, one types a port in row 3 and Enter, one deletes row 1: ' +
      'the delete acts; the port lands on C or is refused only if the delete came first; nothing is refused ' +
      'because of the add',
    needs: ['update', 'json'],
    async run() {
      const [adder, typist, deleter] = tabs.map((t) => t.page);
      const frames = watchUpdatesOf(typist);
      const deletes = watchUpdatesOf(deleter);
      const adds = watchUpdatesOf(adder);
      for (const t of tabs) await openAppPage(t.page, base + '/stream');
      // [add, Enter, delete] in ms from the start; null: not done.
      const schedules = [[0, 0, null], [0, 200, null], [200, 0, null], [0, 0, 0], [0, 200, 400], [400, 200, 0],
        [200, 0, 400], [0, 400, 200], [400, 0, 200]];
      for (const [add, enter, del] of schedules) {
        await setRows(tabs.map((t) => t.page), [A, B, C]);
        for (const t of tabs) await notices(t.page);
        await typeInto(typist, PORT + 2, '2253');
        const from = [frames.frames.length, deletes.frames.length, adds.frames.length];
        const at = (ms, act) => new Promise((r) => setTimeout(r, ms)).then(act);
        await Promise.all([
          at(add, () => adder.locator('.kv-list-add').click()),
          at(enter, async () => { await typist.keyboard.type('9'); await typist.keyboard.press('Enter'); }),
          del === null ? null : at(del, () => deleter.locator('.kv-list-delete[aria-label="Delete row 1"]').click()),
        ]);
        // (A record is forced, 1, when the page asks for every element again.)
        const writes = (t) => new RegExp(`/${PORT + 2},0,0,0,[01],0,`).test(t);
        const adding = (t) => new RegExp(`/${LIST},0,0,0,[01],2,`).test(t);
        // The rows once the port, the add and the delete were each answered.
        const answered = (watch, test, k) => { const x = watch.answerTo(test, from[k]); return !!(x && x.answered); };
        const state = (watch, test, k) => {
          const x = watch.answerTo(test, from[k]);
          return !x ? 'not sent' : `${x.answered ? 'answered' : 'not answered'}${x.http ? ' (HTTP)' : ''}`;
        };
        await until(() => answered(frames, writes, 0) && answered(adds, adding, 2) &&
          (del === null || answered(deletes, deletesRow(1), 1)), 10000, () => `${[add, enter, del]}: the port ` +
          `${state(frames, writes, 0)}, the add ${state(adds, adding, 2)}` +
          (del === null ? '' : `, the delete ${state(deletes, deletesRow(1), 1)}`));
        const want = (del === null ? 3 : 2) + 1;
        const after = await rows();
        const c = after.find((r) => r.startsWith('127.0.0.3:'));
        const landed = c === '127.0.0.3:22539';
        let told = [];
        let kept = '';
        if (!landed) {
          await until(async () => (told = told.concat(await notices(typist))).some((t) => t.includes('"22539"')), 10000,
            () => `${[add, enter, del]}: the port was refused without a word: ${JSON.stringify(told)}`);
          // Kept in the field of C's row (row 2 after the delete), never in
          // row 3's, whatever row 3 is now.
          const at = after.indexOf(C);
          let keptIn = null;
          await until(async () => (keptIn = await refusedIn(typist, PORT + at)) && keptIn.kept &&
            keptIn.text === '22539', 10000, () => `the refused port is not kept in C's row: ${JSON.stringify(keptIn)}`);
          kept = `kept in row ${at + 1}'s field, C's`;
          const field3 = await refusedIn(typist, PORT + 2);
          expect(!(field3 && field3.kept), `row 3's field keeps ${JSON.stringify(field3)}`);
          expect(told.some((t) => t.includes(`; ${C} is row ${at + 1} now, and the text is kept in its field there`)),
            `told ${JSON.stringify(told)}`);
          await dropKept(typist, PORT + at);
        }
        for (const t of tabs) await settled(t.page, after);
        told = told.concat((await Promise.all(tabs.map((t) => notices(t.page)))).flat());
        if (del !== null) expect(!after.includes(A) && after[0] === B, `${[add, enter, del]}: the delete did not act: ${after}`);
        expect(landed || c === C, `${[add, enter, del]}: C is ${c}: ${after}`);
        const w = frames.answerTo(writes, from[0]);
        const d = del === null ? null : deletes.answerTo(deletesRow(1), from[1]);
        if (!landed) {
          // Refused: only a delete the program acted on first can have moved
          // C up, and its notice says where C is now (a port refused for the
          // add would leave C in row 3). The program's own order, not the
          // tabs' clocks: on a loaded machine a tab's events come late.
          const now = after.indexOf(C);
          expect(d && now < 2 && told.some((t) => t.includes(`; ${C} is row ${now + 1} now`)),
            `${[add, enter, del]}: the port was refused without the delete before it: ` +
            `${after}; told ${JSON.stringify(told)}`);
          expect(told.some((t) => t.includes('"22539" was not applied to Port in row 3')), `told ${JSON.stringify(told)}`);
        }
        const added = after.length === want;
        const a = adds.answerTo(adding, from[2]);
        console.log(`     add ${add} ms, Enter ${enter} ms, ` + (del === null ? 'no delete' : `delete ${del} ms`) +
          ` (sent at ${a ? a.sent % 100000 : '-'} / ${w.sent % 100000} / ${d ? d.sent % 100000 : '-'}): rows ` +
          `${after.join(' | ')}; the port ${landed ? 'landed on C' : `was refused (${kept})`}, ` +
          `the add ${added ? 'acted' : 'was refused'}` +
          (told.length ? `; told: ${told.join(' / ')}` : ''));
        if (del === null) expect(landed && added, `${[add, enter]}: refused because of the add: ${after}; ${JSON.stringify(told)}`);
      }
    },
  },
  {
    name: '5 three clicks on "Add item" 100 ms apart add three rows, none refused: over the WebSocket, over HTTP (the ' +
      'WebSocket refused), over a link of 1 s (half each way) by either, and over the WebSocket closed once the ' +
      'server acted on the first (the page sends it again over HTTP, as after an answer too late on a loaded machine)',
    needs: ['update', 'json'],
    async run() {
      for (const [how, delay, http, lost] of [['WebSocket', 0, false], ['HTTP', 0, true],
        ['WebSocket, 1 s link', 1000, false], ['HTTP, 1 s link', 1000, true],
        ['WebSocket, the first add\'s answer lost', 0, false, true]]) {
        const view = await openPage(browser);
        more.push(view);
        const { page } = view;
        const late = (fn) => setTimeout(fn, delay / 2);
        const route = lost ? await routeSocket(page) : null;
        if (http) {
          await page.routeWebSocket(/\/websocket\/$/, (ws) => ws.close({ code: 1011, reason: 'no WebSocket here' }));
          if (delay) {
            await page.route(/\/update\d+\//, async (r) => {
              await sleep(delay / 2);
              const answer = await r.fetch().catch(() => null);
              await sleep(delay / 2);
              if (answer) await r.fulfill({ response: answer }).catch(() => {});
              else await r.abort().catch(() => {});
            });
          }
        } else if (delay) {
          await page.routeWebSocket(/\/websocket\/$/, (ws) => {
            const server = ws.connectToServer();
            ws.onMessage((m) => late(() => server.send(m)));
            server.onMessage((m) => late(() => ws.send(m)));
          });
        }
        await openAppPage(page, base + '/stream');
        await setRows([page], [A]);
        await notices(page);
        if (route) {
          // (Once the page exchanges over its socket, the add goes there.)
          await until(() => route.sent.length > 0, 10000, `${how}: the page sends nothing over its WebSocket`);
          route.dropAnswerTo((t) => new RegExp(`/${LIST},0,0,0,[01],2,\\d+,0/`).test(t));
        }
        // Three clicks 100 ms apart, timed by the page itself (the driver's
        // own clicks drift by a few hundred ms on a busy machine).
        const clicks = await page.evaluate(() => new Promise((done) => {
          const add = document.querySelector('.kv-list-add');
          const at = [];
          const click = () => {
            at.push(performance.now());
            add.click();
            if (at.length < 3) setTimeout(click, 100 - (performance.now() - at[at.length - 1]));
            else done(at);
          };
          click();
        }));
        const gaps = clicks.slice(1).map((t, i) => Math.round(t - clicks[i]));
        // Until the three rows are in, or the page says one was not added.
        let told = [];
        await until(async () => {
          told = told.concat(await notices(page));
          return told.some((t) => t.startsWith('No row was added')) ||
            ((await rowCount()) === 4 && !(await page.locator('.kv-list-adding').count()));
        }, 30000, async () => `${how}: ${await rowCount()} rows`);
        const after = await rows();
        await settled(page, after);
        told = told.concat(await notices(page));
        expect(after.length === 4 && after[0] === A && !told.some((t) => t.startsWith('No row was added')),
          `${how}: the rows are ${after}; told ${JSON.stringify(told)}`);
        await view.context.close();
        if (route) expect(route.dropped === 1, `${how}: ${route.dropped} answers dropped`);
        console.log(`     ${how}: clicks ${gaps.join(' and ')} ms apart: 1 row and 3 added, ${after.length} rows` +
          (told.length ? `; told: ${told.join(' / ')}` : ''));
      }
      },
    },
    {
    name: '6 a full list: "Add item" is refused with a word beside it (the list is full); a row deleted, it is offered again',
    needs: ['update', 'json'],
    async run() {
      // The rows up to the list's size, added at the end through /update on
      // the rows as they are (the list's record names their state), asked
      // again while the program answers busy (nothing of it was applied).
      const listRecord = async (records) => {
        const answer = await fetchUnlessBusy(`${base}/update-1/${records}${LIST},0,0,0,1/`);
        const body = new Uint8Array(await answer.arrayBuffer());
        const w = [];
        for (let i = 0; i + 1 < body.length; i += 2) w.push(body[i] | (body[i + 1] << 8));
        for (let i = 0; i + 4 <= w.length; i += 4 + w[i + 1]) {
          if (w[i + 2] === LIST) return { state: w[i + 8] + 65536 * w[i + 9], count: Number(String.fromCharCode(
            ...w.slice(i + 10, i + 3 + w[i + 1]).flatMap((x) => [x >> 8, x & 0xff]).filter((c) => c))) };
        }
        throw new Error(`no list record: status ${answer.status}, ${body.length} bytes`);
      };
      for (let r = await listRecord(''); r.count < 100;)
        r = await listRecord(`${LIST},0,0,0,0,3,${r.state}/${LIST},0,0,0,0,2,${r.count},0/`);
      expect((await rowCount()) === 100, `the list holds ${await rowCount()} rows`);
      const page = tabs[0].page;
      await openAppPage(page, base + '/stream');
      const full = page.locator('.kv-list-full');
      await full.waitFor({ timeout: 10000 });
      const word = (await full.textContent()).replace(/\s+/g, ' ').trim();
      expect(word === 'The list is full (100 rows): delete a row to add another.', `the word: "${word}"`);
      expect(await page.locator('.kv-list-add').isDisabled(), '"Add item" is not refused at 100 rows');
      await page.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'rows_full_list.png') });
      await page.locator('.kv-list-delete[aria-label="Delete row 100"]').click();
      await until(async () => (await rowCount()) === 99, 10000, 'row 100 was not deleted');
      await until(async () => !(await full.count()) && !(await page.locator('.kv-list-add').isDisabled()), 10000,
        'at 99 rows the word stays, or "Add item" is refused');
      console.log(`     100 rows: "${word}", "Add item" refused; row 100 deleted: the word goes, "Add item" is offered again`);
    },
  },
  {
    name: '7 a kept text never moves to another destination, and takes Enter and Escape at once: tab 1 types in row 2 ' +
      'while tab 2 deletes row 1; refused, the text is kept with B in row 1, the focus in it; another client then ' +
      'writes row 1 in place (its address, its port, both): the text leaves row 1 for the notice that names B, the ' +
      'notice that said B is row 1 goes, and Enter in row 1 sends nothing; Enter right after the refusal sends it ' +
      'to B, Escape drops it',
    needs: ['update', 'json'],
    async run() {
      for (const t of tabs) await openAppPage(t.page, base + '/stream');
      const [one, two] = tabs.map((t) => t.page);
      const keptNotice = `"22577" was not applied to Port in row 2`;
      // [case, the writes of another client to row 1, what row 1 then shows]
      const cases = [
        ['its address rewritten', { [IP]: '127.0.0.1' }, '127.0.0.1:22502'],
        ['its port rewritten', { [PORT]: '22501' }, '127.0.0.2:22501'],
        ['both rewritten', { [IP]: '127.0.0.1', [PORT]: '22501' }, A],
        ['Enter at once', null, '127.0.0.2:22577'],
        ['Escape at once', null, B],
      ];
      for (const [how, writes, row1] of cases) {
        await threeRows();
        await notices(one);
        await typeInto(one, PORT + 1, '225');
        await two.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        await until(async () => (await rowCount()) === 2, 10000, 'tab 2 did not delete row 1');
        await field(one, PORT + 1).focus();
        await one.keyboard.press('End');
        await one.keyboard.type('77');
        await one.keyboard.press('Enter');
        let kept;
        await until(async () => (kept = await refusedIn(one, PORT)) && kept.kept && kept.text === '22577', 10000,
          () => `${how}: row 1's field: ${JSON.stringify(kept)}`);
        let told = await shownNotices(one);
        expect(told.some((t) => t.startsWith(keptNotice) && t.endsWith(`; ${B} is row 1 now, and the text is kept in ` +
          'its field there')), `${how}: told ${JSON.stringify(told)}`);
        // The focus is in the kept text: Enter and Escape reach it at once.
        const focused = await one.evaluate((id) => {
          const a = document.activeElement;
          return a && a.closest && a.closest(`.kv-element[data-id="${id}"]`) ? 'row 1' : (a ? a.tagName : 'none');
        }, PORT);
        expect(focused === 'row 1', `${how}: the focus is on ${focused}, not in the kept text`);
        if (!writes) {
          await one.keyboard.press(how.startsWith('Enter') ? 'Enter' : 'Escape');
          await until(async () => String(await rows()) === String([row1, C]), 10000,
            async () => `${how}: the rows are ${await rows()}, not ${[row1, C]}`);
          await settled(one, [row1, C]);
          kept = await refusedIn(one, PORT);
          expect(!kept.kept, `${how}: row 1 still keeps ${JSON.stringify(kept)}`);
          told = await shownNotices(one);
          expect(!told.some((t) => t.includes('kept in its field there')), `${how}: still told ${JSON.stringify(told)}`);
          console.log(`     "22577" refused and kept in row 1 (B), ${how}: rows ${row1} | ${C}`);
          continue;
        }
        // Another client writes row 1 in place: no row moves.
        await json([], writes);
        await settled(one, [row1, C]);
        await until(async () => {
          told = await shownNotices(one);
          return told.some((t) => t === `"22577", kept for Port of ${B} in row 1: the rows changed again; ${B} is no ` +
            'longer in the list, so the text is kept only in this notice') &&
            !told.some((t) => t.includes(`${B} is row 1 now`));
        }, 10000, () => `${how}: told ${JSON.stringify(told)}`);
        kept = await refusedIn(one, PORT);
        expect(!kept.kept && kept.text === row1.split(':')[1], `${how}: row 1's field: ${JSON.stringify(kept)}`);
        // Enter in row 1 sends nothing there.
        await field(one, PORT).click();
        await one.keyboard.press('Enter');
        await settled(one, [row1, C]);
        expect(String(await rows()) === String([row1, C]), `${how}: after Enter in row 1 the rows are ${await rows()}`);
        console.log(`     "22577" refused and kept in row 1 (B), then row 1 ${how} elsewhere (${row1}): told ` +
          `${told.join(' / ')}`);
      }
    },
  },
  {
    name: '8 notices cover no control: at 1280x900 and 390x844, with a notice on the page (a port refused while ' +
      'another tab deleted row 1), every control of the rows shows where it is scrolled to and takes a click ' +
      'there; clicks on "Delete row 4" and on an interface menu go through at once, none intercepted',
    needs: ['update', 'json'],
    async run() {
      const [one, two] = tabs.map((t) => t.page);
      const E = '127.0.0.5:22505';
      for (const size of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
        await one.setViewportSize(size);
        for (const t of tabs) await openAppPage(t.page, base + '/stream');
        await setRows([one, two], [A, B, C, D, E]);
        await notices(one);
        await typeInto(one, PORT + 1, '22577');
        await two.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        await until(async () => (await rowCount()) === 4, 10000, 'tab 2 did not delete row 1');
        await one.keyboard.press('Enter');
        await until(async () => (await shownNotices(one)).some((t) => t.includes('"22577" was not applied')), 10000,
          async () => `${size.width}: no notice: ${JSON.stringify(await shownNotices(one))}`);
        await until(async () => (await refusedIn(one, PORT)).kept, 10000, 'the text is not kept in row 1');
        // Every control of the rows, scrolled to as little as it takes (as
        // the driver does), is what a click at its middle meets.
        const covered = await one.evaluate(() => {
          const out = [];
          for (const c of document.querySelectorAll('.kv-list-group button, .kv-list-group input, .kv-list-group select')) {
            if (!c.offsetParent) continue;
            c.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            const r = c.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            // (A switch's box is drawn by its label, which takes its clicks.)
            const mine = hit && (c.contains(hit) || Array.from(c.labels || []).some((l) => l.contains(hit)));
            if (!mine) {
              out.push(`${c.getAttribute('aria-label') || c.className.split(' ').pop()} under ` +
                `${hit ? hit.className || hit.tagName : 'nothing'}`);
            }
          }
          return out;
        });
        const shown = await shownNotices(one);
        await one.screenshot({ path: path.join(artefacts, `rows_notice_${size.width}x${size.height}.png`) });
        expect(covered.length === 0, `${size.width}x${size.height}: covered: ${covered.join(', ')}`);
        // The driver's clicks go through at once: no target covered.
        const from = driverLog.length;
        const menu = one.locator('.kv-list-group .kv-list-row[data-row="0"] select.kv-drop-down');
        await menu.click({ timeout: 10000 });
        await one.keyboard.press('Escape');
        await one.locator('.kv-list-delete[aria-label="Delete row 4"]').click({ timeout: 10000 });
        await until(async () => (await rowCount()) === 3, 10000, 'row 4 was not deleted');
        const intercepted = driverLog.slice(from).filter((l) => l.includes('intercepts pointer events'));
        expect(intercepted.length === 0, `${size.width}x${size.height}: ${intercepted.slice(0, 3).join(' | ')}`);
        expect(shown.length > 0, `${size.width}x${size.height}: no notice was shown`);
        expect(String(await rows()) === String([B, C, D]), `${size.width}: the rows are ${await rows()}`);
        await dropKept(one, PORT);
        console.log(`     ${size.width}x${size.height}: notice "${shown[0].slice(0, 60)}...": every control of the rows ` +
          'takes a click; the interface menu and "Delete row 4" clicked, none intercepted');
      }
      await one.setViewportSize({ width: 1280, height: 900 });
    },
  },
];

await finishRun({
  checks, available, browser, server,
  consoleErrors: errors,
});
