// A destination row is written where the operator saw it, across tabs, in
// headless chromium against a running build/kovalink: with rows A
// 127.0.0.1:22501, B 127.0.0.2:22502 and C 127.0.0.3:22503, a port typed in
// row 2 (or 3) of one tab while another tab deletes row 1 never reaches C
// nor makes a row: it is refused, kept in its field with the reason, and
// the row named; two tabs deleting row 2 within 0-150 ms remove one row; a
// tab's own delete of row 2 then a port in the row that moved up: refused
// and kept when typed before the redraw (the delete's answer held back by
// the browser's routing), applied to that row when typed after; three tabs
// adding, typing in row 3 and deleting row 1 0-400 ms apart: the delete
// acts, the port lands on C or is refused only when the delete came first,
// and nothing is refused because of the add. At 100 rows "Add item" is
// refused with a word beside it that the list is full. (The legacy overview's
// rows: slow_link_checks.mjs.)
// Usage: node rows_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, launch, openAppPage, openPage, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import { LIST, PORT, deletesRow, notices, routeSocket, rowsAt, settled } from './rows_support.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
const D = '127.0.0.4:22504';
fs.mkdirSync(artefacts, { recursive: true });

const { rowCount, rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const tabs = [await openPage(browser), await openPage(browser), await openPage(browser)];
const errors = () => tabs.flatMap((t) => t.record.errors).filter((e) => !/favicon|Failed to load resource/.test(e));
// The first tab's WebSocket passes through a route that can hold an answer.
const socket = await routeSocket(tabs[0].page);

// Rows A, B and C on, drawn by the first two tabs and settled.
const threeRows = () => setRows([tabs[0].page, tabs[1].page], [A, B, C]);

async function typeInto(page, id, text) {
  await field(page, id).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
}

// When a click lands in the page (ms since the epoch).
const clickedAt = (page) => page.evaluate(() => window.kvLastClick || 0);
const watchClicks = (page) => page.evaluate(() => {
  window.addEventListener('click', () => { window.kvLastClick = performance.timeOrigin + performance.now(); }, true);
});

// The field of a row: whether it holds a text the server refused (kept,
// marked, with the reason under it), and its text.
const refusedIn = (page, id) => page.evaluate((i) => {
  const input = document.querySelector(`main .kv-sections .kv-element[data-id="${i}"] input.kv-text-field`);
  const reason = input && input.parentElement.querySelector('.kv-rows-refused');
  return input ? { kept: input.classList.contains('kv-row-refused'), text: input.value, reason: reason ? reason.textContent.trim() : '' } : null;
}, id);
// Escape in a field that keeps a refused text: it is dropped, the live
// value shows.
async function dropKept(page, id) {
  const kept = await refusedIn(page, id);
  if (!kept || !kept.kept || !(await field(page, id).isVisible())) return;
  await field(page, id).focus();
  await page.keyboard.press('Escape');
}

// Every update request a page sends over its WebSocket and every answer it
// gets, with the time (ms); answerTo(test): the first request whose text
// passes test, with when it left and when its answer came (null: not yet).
function watchSocketOf(page) {
  const frames = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => frames.push({ at: Date.now(), sent: true, text: String(f.payload) }));
    ws.on('framereceived', () => frames.push({ at: Date.now(), sent: false }));
  });
  const answerTo = (test, from = 0) => {
    const k = frames.findIndex((f, i) => i >= from && f.sent && test(f.text));
    if (k < 0) return null;
    const answer = frames.slice(k + 1).find((f) => !f.sent);
    return { sent: frames[k].at, answered: answer ? answer.at : null };
  };
  return { frames, answerTo };
}

const checks = [
  {
    name: '1 tab 1 types in row 2 (and in row 3) while tab 2 deletes row 1: C keeps its port, no row is made; ' +
      'what was typed is refused, kept in its field with the reason, and the row named',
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
        await field(one, PORT + row - 1).focus();
        await one.keyboard.press('End');
        await one.keyboard.type(rest);
        // While typed on: the field says the rows moved under it.
        if (row === 2) {
          await one.locator('.kv-rows-moved').waitFor({ timeout: 10000 });
          await one.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'rows_typed_row2_while_moved.png') });
        }
        await one.keyboard.press('Enter');
        const entered = Date.now() - deleted;
        const typed = first + rest;
        let told = [];
        // (Row 3 goes with the delete: its field is left, and what it held
        // then is committed.)
        const named = (t) => t.includes(' was not applied to Port in row ' + row + ':') && t.startsWith(`"${first}`);
        await until(async () => (told = told.concat(await notices(one))).some(named), 10000,
          () => `"${typed}" in row ${row}: no word: ${JSON.stringify(told)}`).catch(async (e) => {
          throw new Error(`${e.message}; the rows are ${await rows()}; the field: ` +
            JSON.stringify(await refusedIn(one, PORT + row - 1)));
        });
        const after = await rows();
        // The edit began before the delete: it counts for B's row, which
        // had moved: refused, whatever the timing.
        expect(String(after) === String([B, C]), `"${typed}" in row ${row}: the rows are ${after}`);

        if (row === 2) {
          // Kept in its field, marked, beside C's address now: Escape drops it.
          const kept = await refusedIn(one, PORT + 1);
          expect(kept && kept.kept && kept.text === typed && kept.reason, `row 2's field: ${JSON.stringify(kept)}`);
          await one.screenshot({ path: path.join(artefacts, 'rows_typed_row2_while_deleted.png') });
          await dropKept(one, PORT + 1);
        }
        await settled(one, after);
        console.log(`     "${typed}" in row ${row}, Enter ${entered} ms after the other tab's delete: rows ${after.join(' | ')}; ` +
          `refused: ${told.join(' / ')}`);
      }
    },
  },
  {
    name: '2 two tabs delete row 2 within 0-150 ms: one row goes (A and C stay); the other tab is told',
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
        await until(async () => (await rowCount()) < 3, 10000, 'no row deleted');
        await settled(one, await rows());
        await settled(two, await rows());
        const after = await rows();
        if (gap === 150) await two.screenshot({ path: path.join(artefacts, 'rows_two_deletes.png') });
        let told = [];
        await until(async () => (told = told.concat(await notices(one), await notices(two)))
          .some((t) => t.startsWith('Row 2 was not deleted')), 10000, () => `${gap} ms: nobody told: ${JSON.stringify(told)}`);
        expect(String(after) === String([A, C]), `${gap} ms: the rows are ${after}`);
        console.log(`     clicks ${measured} ms apart: rows ${after.join(' | ')}; told: ${told.join(' / ')}`);
      }
    },
  },
  {
    name: '3 one tab deletes row 2 and types in the row that moved up: typed before the rows were redrawn (the ' +
      'delete\'s answer held back), the text is refused and kept in its field with the reason; typed after, it ' +
      'lands on that row; never on another',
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
          const kept = await refusedIn(page, PORT + 1);
          expect(kept && kept.kept && kept.text === '22599' && kept.reason, `${key}: row 2's field: ${JSON.stringify(kept)}`);
          expect(told.some((t) => t.includes('"22599" was not applied to Port in row 2')), `${key}: told ${JSON.stringify(told)}`);
          if (key === 'Enter') await page.screenshot({ path: path.join(artefacts, 'rows_own_delete_then_typed_390.png') });
          await dropKept(page, PORT + 1);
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
      const frames = watchSocketOf(typist);
      const deletes = watchSocketOf(deleter);
      const adds = watchSocketOf(adder);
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
        await until(() => answered(frames, writes, 0) && answered(adds, adding, 2) &&
          (del === null || answered(deletes, deletesRow(1), 1)), 10000, 'the port, the add or the delete was not answered');
        const want = (del === null ? 3 : 2) + 1;
        const after = await rows();
        const c = after.find((r) => r.startsWith('127.0.0.3:'));
        const landed = c === '127.0.0.3:22539';
        let told = [];
        let kept = '';
        if (!landed) {
          await until(async () => (told = told.concat(await notices(typist))).some((t) => t.includes('"22539"')), 10000,
            () => `${[add, enter, del]}: the port was refused without a word: ${JSON.stringify(told)}`);
          // Kept in row 3's field; or row 3 was gone when the refusal came
          // (the delete acted, the add not yet): the notice told the text,
          // and row 3, if the add made one since, is the added row.
          let field3 = null;
          await until(async () => {
            field3 = await refusedIn(typist, PORT + 2);
            if (field3 && field3.kept) return (kept = 'kept in row 3\'s field');
            if (!(await field(typist, PORT + 2).isVisible())) return (kept = 'row 3 gone, told');
            const now = await rows();
            return now.length === 3 && now[2] !== C && field3 && field3.text === now[2].split(':')[1] &&
              (kept = 'row 3 gone when refused, told; row 3 now the added row');
          }, 10000, () => `the refused port is not kept in its field: ${JSON.stringify(field3)}`);
          await dropKept(typist, PORT + 2);
        }
        for (const t of tabs) await settled(t.page, after);
        told = told.concat((await Promise.all(tabs.map((t) => notices(t.page)))).flat());
        if (del !== null) expect(!after.includes(A) && after[0] === B, `${[add, enter, del]}: the delete did not act: ${after}`);
        expect(landed || c === C, `${[add, enter, del]}: C is ${c}: ${after}`);
        const w = frames.answerTo(writes, from[0]);
        const d = del === null ? null : deletes.answerTo(deletesRow(1), from[1]);
        if (!landed) {
          // Refused: only a delete that left before the port was answered
          // can have come first.
          expect(d && d.sent < w.answered, `${[add, enter, del]}: the port was refused without the delete before it: ` +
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
    name: '5 a full list: "Add item" is refused with a word beside it (the list is full); a row deleted, it is offered again',
    needs: ['update', 'json'],
    async run() {
      // The rows up to the list's size, added at the end through /update on
      // the rows as they are (the list's record names their state).
      const listRecord = async (records) => {
        const body = new Uint8Array(await (await fetch(`${base}/update-1/${records}${LIST},0,0,0,1/`)).arrayBuffer());
        const w = [];
        for (let i = 0; i + 1 < body.length; i += 2) w.push(body[i] | (body[i + 1] << 8));
        for (let i = 0; i + 4 <= w.length; i += 4 + w[i + 1]) {
          if (w[i + 2] === LIST) return { state: w[i + 8] + 65536 * w[i + 9], count: Number(String.fromCharCode(
            ...w.slice(i + 10, i + 3 + w[i + 1]).flatMap((x) => [x >> 8, x & 0xff]).filter((c) => c))) };
        }
        throw new Error('no list record');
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
];

const only = process.env.KOVALINK_CHECKS ? new RegExp(process.env.KOVALINK_CHECKS) : null;
await finishRun({
  checks: only ? checks.filter((c) => only.test(c.name)) : checks, available, browser, server,
  consoleErrors: errors,
});
