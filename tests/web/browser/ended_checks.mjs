// What a page that ended held comes back on the page that shows its rows,
// in headless chromium against a running build/kovalink behind an HTTP proxy
// that passes no WebSocket and can hold requests (rows A, B, C):
//  1. the legacy overview whose session is taken over (40 loads of
//     /objects.js at once) with row 2's port in flight (held by the proxy)
//     and row 3's typed: it marks both and links to the whole page; the link
//     loads the tab again, and the menu walked through the Stream page
//     (/right/11030, no destination rows: it takes none of it and says
//     nothing of it) to the overview brings both back marked in their rows;
//     Enter applies each once;
//  2. the same for a legacy overview that stops (the server no longer knows
//     it again and again), the tab loaded again as the operator does;
//  3. the application whose session is taken over while a port is typed in
//     row 1: a blur of the field on the page that ended sends nothing and
//     commits nothing; "Renew session" brings the text back in its row,
//     marked as still being typed.
// Usage: node ended_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
  expect, fetchUnlessBusy, finishRun, launch, openAppPage, openLegacyGroup, openPage, pageText, reloadIfBusy,
  recordUpdatesSent, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import { DESTINATION_GROUP, PORT, isUpdate, rowsAt, writesPort } from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const requireHere = createRequire(import.meta.url);
const codec = requireHere('../../../web/legacy/record_codec.js');
const orbeck = requireHere('../../../web/legacy/orbeck.js');

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:46001';
const B = '127.0.0.2:46002';
const C = '127.0.0.3:46003';
// The pages a session keeps (web/exchange/session_table.h).
const PAGES_PER_SESSION = 256;
const STREAM_GROUP = DESTINATION_GROUP[0]; // the Stream page: its sub-groups, no destination rows
fs.mkdirSync(artefacts, { recursive: true });

const { rows, setRowsBy } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const behind = `http://127.0.0.1:${proxy.port}`;
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION|409/.test(e));

// A legacy frame's notices and its fields' state.
const notices = (frame) => frame.evaluate(() => Array.from(document.querySelectorAll('body > div'))
  .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim())).catch(() => []);
const fieldState = (frame, id) => frame.evaluate((i) => {
  const f = document.getElementById(`slider_${i}`);
  const reason = document.getElementById(`dec_error_${i}`);
  return f ? { value: f.value, marked: f.style.outline !== '', reason: reason ? reason.textContent : '' } : null;
}, id).catch(() => null);

// The tab loaded again, its menu walked from the Stream page to the
// overview; returns the overview's right frame once its client has shown
// what it took.
async function walkMenu(legacy, reloaded) {
  const { left, right } = legacy;
  await reloaded();
  await until(async () => (left() && right() && /\/(empty|right)\//.test(right().url())) ||
    (await reloadIfBusy(legacy.page), false), 10000, 'no frames after the reload');
  const open = async (group) => {
    const entry = left().locator(`a[href^="../left/${group}?"]`);
    await until(async () => (await entry.count().catch(() => 0)) > 0 || (await reloadIfBusy(left()), false), 10000,
      'no menu entry ' + group);
    await entry.click();
    await until(async () => {
      if (!right().url().includes(`/right/${group},`)) return false;
      if (await reloadIfBusy(right())) return false;
      return right().evaluate(() => !!window.orbeckClient && window.orbeckClient.shown &&
        document.readyState === 'complete').catch(() => false);
    }, 15000, async () => `the right frame ${right().url()} shows: ${await pageText(right())}`);
  };
  await open(STREAM_GROUP);
  // The Stream page has no destination rows: it takes nothing of what was
  // kept and says nothing of it.
  const onStream = await notices(right());
  const kept = await right().evaluate((key) => window.sessionStorage.getItem(key), codec.KEPT_KEY);
  await legacy.page.screenshot({ path: path.join(artefacts, `ended_${legacy.why}_stream_page.png`) });
  expect(onStream.length === 0, `the Stream page says ${JSON.stringify(onStream)}`);
  expect(kept !== null, 'the Stream page took what was kept from the tab');
  await open(DESTINATION_GROUP[1]);
  return right;
}

// A legacy overview behind the proxy ends (end(legacy): the session taken
// over, or the page pushed out) with row 2's port in flight and row 3's
// typed; the tab is loaded again (reload(legacy)) and the menu walked.
async function endedLegacy(why, end, reload) {
  await setRowsBy(browser, [A, B, C]);
  const legacy = await openLegacyGroup(browser, behind, `#slider_${PORT + 2}`, DESTINATION_GROUP);
  legacy.why = why;
  views.push(legacy);
  const { right } = legacy;
  const input = (row) => right().locator(`#slider_${PORT + row - 1}`);
  try {
    await until(async () => (await fieldState(right(), PORT + 1) || {}).value === '46002' &&
      await right().evaluate(() => !!window.orbeckClient && window.orbeckClient.firstDone).catch(() => false), 10000,
    'the overview does not show row 2');
    // Row 2's port is held on its way (and its resends after the page's
    // time-out); row 3's is typed and not sent.
    proxy.hold = (p) => isUpdate(p) && writesPort(2, '46012')(p);
    await input(2).click();
    await input(2).selectText();
    await legacy.page.keyboard.type('46012');
    await legacy.page.keyboard.press('Tab');
    await until(() => proxy.held.length > 0, 10000, 'row 2\'s port did not reach the proxy');
    await input(3).click();
    await input(3).selectText();
    await legacy.page.keyboard.type('46013');
    await end(legacy);
    proxy.hold = null;
    proxy.passHeld();
    const ended = why === 'expired' ? orbeck.SESSION_EXPIRED : codec.PAGES_TAKEN;
    let said = [];
    let marks = [];
    await until(async () => {
      said = await notices(right());
      marks = [await fieldState(right(), PORT + 1), await fieldState(right(), PORT + 2)];
      return said.some((t) => t.startsWith(ended)) && marks.every((m) => m && m.marked);
    }, 15000, () => `the ended page says ${JSON.stringify(said)}; rows 2 and 3: ${JSON.stringify(marks)}`);
    expect(String(marks.map((m) => m.value)) === '46012,46013', `rows 2 and 3 show ${JSON.stringify(marks)}`);
    expect(marks[0].reason === codec.endedMark(why, false) && marks[1].reason === codec.endedMark(why, true),
      `the marks say ${JSON.stringify(marks)}`);
    expect(said.some((t) => t.includes('comes back marked in its row')), `the page says ${JSON.stringify(said)}`);
    await legacy.page.screenshot({ path: path.join(artefacts, `ended_${why}.png`) });
    expect(String(await rows()) === String([A, B, C]), `rows after the page ended: ${await rows()}`);

    // Loaded again, the menu walked: both back marked in their rows.
    const answered = proxy.answers.length;
    await walkMenu(legacy, () => reload(legacy));
    let back = [];
    await until(async () => {
      back = [await fieldState(right(), PORT + 1), await fieldState(right(), PORT + 2)];
      return back.every((m) => m && m.marked);
    }, 15000, async () => `rows 2 and 3 on the overview: ${JSON.stringify(back)}; it says ` +
      `${JSON.stringify(await notices(right()))}`);
    const words = codec.KEPT_WORDS[why];
    expect(String(back.map((m) => m.value)) === '46012,46013' && back[0].reason === words.mark &&
      back[1].reason === words.typingMark, `rows 2 and 3 come back as ${JSON.stringify(back)}`);
    const told = await notices(right());
    expect(told.some((t) => t.startsWith(words.lead) && t.includes('"46012" typed in row 2') &&
      t.includes('"46013" typed in row 3')), `the overview says ${JSON.stringify(told)}`);
    expect(await right().evaluate((key) => window.sessionStorage.getItem(key) === null, codec.KEPT_KEY),
      'what was kept stays in the tab once the overview took it');
    await legacy.page.screenshot({ path: path.join(artefacts, `ended_${why}_back.png`) });
    expect(String(await rows()) === String([A, B, C]), `rows before Enter: ${await rows()}`);

    // Enter applies each, once.
    const want = [A, B, C];
    for (const [row, text] of [[2, '46012'], [3, '46013']]) {
      await input(row).focus();
      await legacy.page.keyboard.press('Enter');
      want[row - 1] = `${want[row - 1].split(':')[0]}:${text}`;
      await until(async () => String(await rows()) === String(want), 10000,
        async () => `after Enter in row ${row} the rows are ${await rows()}`);
    }
    const applied = [2, 3].map((row) => proxy.answers.slice(answered)
      .filter((a) => a.status === 200 && writesPort(row, `4601${row}`)(a.path)).length);
    expect(String(applied) === '1,1', `the kept ports were applied by ${applied} requests`);
    console.log(`     ${why}: the ended page said ${JSON.stringify(said)}; the overview: ${JSON.stringify(told)}`);
  } finally {
    proxy.hold = null;
    proxy.passHeld();
    await legacy.context.close();
  }
}

const checks = [
  {
    name: '1 the legacy overview whose session is taken over with row 2\'s port in flight and row 3\'s typed: both ' +
      'marked; its link loads the whole page, the menu walked through the Stream page (which takes and says ' +
      'nothing of them) to the overview brings both back marked in their rows; Enter applies each once',
    needs: ['update', 'json'],
    run: () => endedLegacy('expired', async () => {
      // 40 new sessions at once: the held page's, which does not poll, goes.
      await Promise.all(Array.from({ length: 40 }, async () => {
        const r = await fetchUnlessBusy(`${base}/objects.js`);
        expect(r.status === 200, `/objects.js answered ${r.status}`);
        await r.arrayBuffer();
      }));
    }, async (legacy) => {
      // The words lead somewhere that works: the link loads the whole tab.
      const link = legacy.right().getByRole('link', { name: 'Reload the whole page' });
      await link.click();
      await until(() => legacy.page.url().endsWith('/st'), 10000, `the tab is at ${legacy.page.url()}`);
    }),
  },
  {
    name: '2 the legacy overview that stops (unknown again and again) with row 2\'s port in flight and row 3\'s ' +
      'typed: both marked; the tab loaded again and the menu walked through the Stream page to the overview: ' +
      'both back marked in their rows; Enter applies each once',
    needs: ['update', 'json'],
    run: () => endedLegacy('stopped', async (legacy) => {
      // The tab took two new pages lately: the next unknown page stops.
      await legacy.right().evaluate(() => {
        const now = Date.now();
        window.sessionStorage.setItem('kovalinkLegacyRenewals', JSON.stringify([now - 2000, now - 1000]));
      });
      const gui = new URL(legacy.right().url()).search.slice(1);
      for (let n = 0; n < PAGES_PER_SESSION; n += 8) {
        await Promise.all(Array.from({ length: 8 }, async () => {
          const r = await fetchUnlessBusy(`${base}/objects.js?${gui}`);
          expect(r.status === 200, `a page of session ${gui} was answered ${r.status}`);
          await r.arrayBuffer();
        }));
      }
    }, (legacy) => legacy.page.reload()),
  },
  {
    name: '3 the application whose session is taken over while a port is typed in row 1: a blur of the field on ' +
      'the page that ended sends and commits nothing; "Renew session" brings the text back, marked as still typed',
    needs: ['update', 'json'],
    async run() {
      await setRowsBy(browser, [A, B, C]);
      const view = await openPage(browser);
      views.push(view);
      const { page } = view;
      try {
        const sent = recordUpdatesSent(page);
        await openAppPage(page, `${behind}/stream`);
        const port = field(page, PORT);
        await until(async () => (await port.inputValue().catch(() => '')) === '46001', 10000, 'row 1 is not drawn');
        await port.click();
        await port.selectText();
        await page.keyboard.type('46099');
        // The page's poll held while 40 new sessions take its session's place.
        proxy.hold = isUpdate;
        await until(() => proxy.held.length > 0, 10000, 'no poll reached the proxy');
        await Promise.all(Array.from({ length: 40 }, async () => (await fetchUnlessBusy(`${base}/objects.js`)).arrayBuffer()));
        proxy.hold = null;
        proxy.passHeld();
        await until(async () => (await page.locator('.kv-overlay .card-title').innerText().catch(() => '')) ===
          'Session expired', 15000, async () => `the page shows: ${await pageText(page)}`);
        const from = sent.sent.length;
        // The field loses the focus on the page that ended (the overlay may
        // have taken it already).
        if (await port.evaluate((e) => e === document.activeElement)) await port.evaluate((e) => e.blur());
        expect(!(await port.evaluate((e) => e === document.activeElement)), 'the field keeps the focus');
        expect(sent.carried(from, PORT).length === 0, `the blur sent ${sent.carried(from, PORT)}`);
        const waiting = await page.evaluate((id) => window.WIDGET[id].dirty | 0, PORT);
        expect(waiting === 0, `the blur committed the text (${waiting})`);
        await page.getByRole('button', { name: 'Renew session' }).click();
        await until(async () => (await port.inputValue().catch(() => '')) === '46099' &&
          (await port.evaluate((e) => e.classList.contains('kv-row-refused')).catch(() => false)), 15000,
        async () => `row 1's port shows "${await port.inputValue().catch((e) => e.message)}" after the renewal`);
        const reason = await page.locator(`main .kv-element[data-id="${PORT}"] .kv-field-error`).innerText();
        expect(reason === codec.KEPT_WORDS.expired.typingMark, `row 1's port says "${reason}"`);
        expect(String(await rows()) === String([A, B, C]), `rows: ${await rows()}`);
        expect(sent.carried(0, PORT).length === 0, `the port was sent: ${sent.carried(0, PORT)}`);
      } finally {
        proxy.hold = null;
        proxy.passHeld();
        await view.context.close();
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
