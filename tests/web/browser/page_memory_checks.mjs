// A page's change is judged only by what that page sent, and what a page
// says after it was given up is true, in headless chromium against a
// running build/kovalink behind an HTTP proxy that passes no WebSocket and
// can hold a request back or lose its answer: with rows A 127.0.0.1:45001,
// B 127.0.0.2:45002 and C 127.0.0.3:45003,
//  1. pages of one legacy frameset: the first writes a port once it has
//     sent many requests; a reload of the right frame, and later a menu
//     click, each load a page that counts its identities from 1, behind the
//     first's: every change of every later page is applied and drawn, and no
//     page speaks of a late copy.
//  2. a copy of the first page's port write held by the proxy (the page
//     sent it again, which applied), let go after a later page of the
//     frameset wrote a newer port and another one: the first page's own
//     second arrival (flag 16), nothing applied; the newer port stays on the
//     server and in the later page's field.
//  3. a script that knows a page's session and number sends a change named
//     2^30 past the page's identity, under the page's number and under a
//     page of its own: refused (flag 128), nothing applied; then the
//     operator's port on the page (the application, the legacy overview) is
//     applied and drawn. The same far identity naming no page is kept
//     nowhere, and naming a page the session never handed out is refused
//     (flag 64), nothing applied.
//  4. a page its session no longer knows (a script took as many newer pages
//     of the session as the server keeps): the operator's port is refused
//     (flag 64), nothing applied; the page takes a new page by itself (the
//     application a new session, the legacy overview its frame again in
//     the same session), the port back in its row, marked, and the words
//     say the server no longer knew the page; Enter applies it, once.
//  5. a port written (and in the application a row deleted) whose answer the
//     proxy loses while a script takes the page's place: the page sends it
//     again, finds itself unknown and takes a new page, which shows the
//     change applied, unmarked, and says neither that it was not applied
//     nor that the program started again.
//  6. a page unknown again and again (the script takes its place each time
//     it is back, and the kept port goes again with Enter): once the tab
//     took two new pages within 30 s it stops, says so, and takes no more.
// Usage: node page_memory_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, fetchUnlessBusy, finishRun, jsonReader, launch, openAppPage, openLegacyGroup, openPage, pageText,
  reloadIfBusy, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import {
  DESTINATION_GROUP, IP, LIST, PORT, codes, deletesRow, drawnRows, flagsIn, namedIn, rowsAt, writesPort,
} from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:45001';
const B = '127.0.0.2:45002';
const C = '127.0.0.3:45003';
const AGAIN = 16;
const FORGOTTEN = 32;
const UNKNOWN_PAGE = 64;
const IMPLAUSIBLE = 128;
// The requests the first page sends before its change: its identities run
// well past those a later page names with its first changes.
const LEAD = 100;
// The pages a session keeps (web/exchange/session_table.h).
const PAGES_PER_SESSION = 256;
// A page that takes a new page within 30 s of the one before waits this long
// first, and after two stops with these words (web/legacy/record_codec.js).
const RENEW_PAUSE_MS = 3000;
const STOPPED = 'This page stopped: the server no longer knew it again and again';
fs.mkdirSync(artefacts, { recursive: true });

const { jsonValue } = jsonReader(base);
const { rows, setRowsBy, listState } = rowsAt(base);

const after = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
// A script loads as many newer pages of a session as the server keeps: the
// pages before them are given up. (A load answered busy is made again.)
async function takePages(gui) {
  for (let n = 0; n < PAGES_PER_SESSION; n += 8) {
    await Promise.all(Array.from({ length: 8 }, async () => {
      const r = await fetchUnlessBusy(`${base}/objects.js?${gui}`);
      expect(r.status === 200, `a page of session ${gui} was answered ${r.status}`);
      await r.arrayBuffer();
    }));
  }
}

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const behind = `http://127.0.0.1:${proxy.port}`;
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION/.test(e));

// Rows A, B and C, set up by an application page of its own.
const threeRows = () => setRowsBy(browser, [A, B, C]);

// A check's body on rows A, B and C, with a page of each kind given that
// shows row 2 (body(kind, page)), closed after.
async function onEachKind(kinds, body) {
  for (const k of kinds) {
    await threeRows();
    const p = await k.open();
    try {
      await until(async () => (await p.shown()) === '45002', 15000, `${k.kind}: row 2 does not show 45002`);
      await body(k, p);
    } finally {
      await p.view.context.close();
    }
  }
}

// What a page says: the application's notices and overlay, the legacy pages' notices.
const said = (frame) => frame.evaluate(() => [
  ...Array.from(document.querySelectorAll('.kv-toasts .toast-body, .kv-overlay')).map((b) => b.textContent.trim()),
  ...Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
    .map((d) => d.textContent.trim()),
]).catch(() => []);
const LATE = /late copy|not applied|not changed|no longer knew/;

// The requests the proxy passed on that name a page, with their identities.
const requestsOf = (page) => proxy.arrivals.map((url) => ({ url, ...namedIn(url) })).filter((r) => r.page === page);

// A legacy frameset behind the proxy showing the destinations, and its pages
// in the right frame as they come.
async function legacyFrames() {
  const view = await openLegacyGroup(browser, behind, `#slider_${PORT + 1}`, DESTINATION_GROUP);
  views.push(view);
  const right = () => view.right();
  const input = (row) => right().locator(`#slider_${PORT + row - 1}`);
  const number = () => right().evaluate(() => Number(window.PAGE_NUMBER)).catch(() => 0);
  return {
    view, right,
    number,
    // The port typed into a row and committed; resolves once the server has
    // it and the field shows it (drawn), with the request that carried it.
    async writePort(row, text, page) {
      await input(row).click();
      await input(row).selectText();
      await view.page.keyboard.type(text);
      await view.page.keyboard.press('Tab');
      await until(async () => (await jsonValue(PORT + row - 1)) === text, 15000,
        async () => `page ${page}: ${text} in row ${row} was not applied; the rows are ${await rows()}; it said ` +
          `${JSON.stringify(await said(right()))}`);
      await until(async () => (await input(row).inputValue().catch(() => null)) === text, 10000,
        async () => `page ${page}: row ${row} shows ${await input(row).inputValue().catch((e) => e.message)}`);
      return requestsOf(page).find((r) => writesPort(row, text)(r.url));
    },
    // The next page in the right frame: loaded by a reload of the frame, or
    // by a click on the destinations' menu entry.
    async next(how, before) {
      if (how === 'reload') await right().evaluate(() => window.location.reload()).catch(() => {});
      else await view.left().locator(`a[href^="../left/${DESTINATION_GROUP[1]}?"]`).click();
      let now = 0;
      await until(async () => {
        if (await reloadIfBusy(right())) return false;
        now = await number();
        return now > 0 && now !== before && (await input(2).count().catch(() => 0)) === 1 &&
          (await input(2).inputValue().catch(() => '')) !== '';
      }, 15000, async () => `no new page after the ${how} (page ${now}): ${await pageText(right())}`);
      return now;
    },
    // Waits until the page has sent `count` requests.
    lead: (page, count) => until(() => requestsOf(page).length >= count, 60000,
      `page ${page} sent ${requestsOf(page).length} requests, not ${count}`),
  };
}

// The two kinds of page, each writing a port into row 2 and showing it.
const pageKinds = [
  {
    kind: 'the application',
    async open() {
      const view = await openPage(browser);
      views.push(view);
      const { page } = view;
      await openAppPage(page, behind + '/stream');
      return {
        view, frame: () => page, number: () => page.evaluate(() => Number(window.PAGE_NUMBER)),
        async write(text) {
          await field(page, PORT + 1).click();
          await page.keyboard.press('Control+A');
          await page.keyboard.type(text);
          await page.keyboard.press('Enter');
        },
        shown: () => field(page, PORT + 1).inputValue().catch(() => null),
        marked: async () => (await page.locator(`main .kv-element[data-id="${PORT + 1}"] input.kv-row-refused`)
          .count()) === 1,
        reason: () => page.locator(`main .kv-element[data-id="${PORT + 1}"] .kv-field-error`).textContent()
          .catch(() => ''),
        async enter() {
          await field(page, PORT + 1).focus();
          await page.keyboard.press('Enter');
        },
      };
    },
  },
  {
    kind: 'the legacy overview',
    async open() {
      const frames = await legacyFrames();
      const input = () => frames.right().locator(`#slider_${PORT + 1}`);
      return {
        view: frames.view, frame: frames.right, number: frames.number,
        async write(text) {
          await input().click();
          await input().selectText();
          await frames.view.page.keyboard.type(text);
          await frames.view.page.keyboard.press('Tab');
        },
        shown: () => input().inputValue().catch(() => null),
        marked: () => input().evaluate((f) => f.style.outline !== '').catch(() => false),
        reason: () => frames.right().locator(`#dec_error_${PORT + 1}`).textContent().catch(() => ''),
        async enter() {
          await input().focus();
          await frames.view.page.keyboard.press('Enter');
        },
      };
    },
  },
];

const checks = [
  {
    name: '1 pages of one legacy frameset, loaded by a reload of the right frame and by a menu click, count their ' +
      'identities behind the first page\'s: every change of every later page is applied and drawn',
    needs: ['update', 'json'],
    async run() {
      await threeRows();
      const frames = await legacyFrames();
      try {
        const first = await frames.number();
        expect(first > 0, 'the first page has no number');
        await frames.lead(first, LEAD);
        const written = await frames.writePort(2, '45012', first);
        let highest = written.identity;
        const seen = [`page ${first}: 45012 under identity ${written.identity}`];
        let page = first;
        const values = [['45022', '45032'], ['45023', '45033']];
        for (const [k, how] of ['reload', 'menu click'].entries()) {
          page = await frames.next(how, page);
          const [two, three] = values[k];
          const a = await frames.writePort(2, two, page);
          const b = await frames.writePort(3, three, page);
          expect(a.identity <= highest, `the ${how}'s page named ${a.identity} for its first change, past the ` +
            `earlier pages' ${highest}: the check proves nothing`);
          highest = Math.max(highest, b.identity);
          const after = await rows();
          expect(String(after) === String([A, `127.0.0.2:${two}`, `127.0.0.3:${three}`]), `the rows are ${after}`);
          const words = await said(frames.right());
          expect(!words.some((t) => LATE.test(t)), `the ${how}'s page said ${JSON.stringify(words)}`);
          seen.push(`the ${how}'s page ${page}: ${two} and ${three} under identities ${a.identity} and ${b.identity}`);
        }
        await frames.view.page.screenshot({ path: path.join(artefacts, 'page_memory_later_pages.png') });
        console.log(`     ${seen.join('; ')}: each applied and drawn`);
      } finally {
        await frames.view.context.close();
      }
    },
  },
  {
    name: '2 a held copy of the first page\'s port write, let go after a later page of the frameset wrote a newer ' +
      'port: the first page\'s second arrival, nothing applied; the newer port stays on the server and in the field',
    needs: ['update', 'json'],
    async run() {
      await threeRows();
      const frames = await legacyFrames();
      try {
        const first = await frames.number();
        await frames.lead(first, LEAD);
        const held = proxy.holdNext(writesPort(2, '45012'));
        // The page's time for an answer runs out: it sends the request again, which applies.
        const resent = await frames.writePort(2, '45012', first);
        expect(held.caught && resent.url === held.caught, `the held ${held.caught}, sent again as ${resent.url}`);
        const later = await frames.next('reload', first);
        const a = await frames.writePort(2, '45022', later);
        const b = await frames.writePort(3, '45033', later);
        expect(a.identity < resent.identity && b.identity < resent.identity, `the later page named ${a.identity} ` +
          `and ${b.identity}, the held copy ${resent.identity}: the check proves nothing`);
        const late = await held.release();
        expect(late && late.status === 200, `the held copy was answered ${late && late.status}`);
        const lateFlags = flagsIn(late.body, PORT + 1);
        expect(lateFlags >= 0 && (lateFlags & AGAIN) !== 0 && (lateFlags & (FORGOTTEN | UNKNOWN_PAGE)) === 0,
          `the held copy's answer has the flags ${lateFlags}`);
        const now = await rows();
        expect(String(now) === String([A, '127.0.0.2:45022', '127.0.0.3:45033']), `after the held copy: ${now}`);
        const from = requestsOf(later).length;
        await until(() => requestsOf(later).length >= from + 10, 30000, 'the later page stopped sending');
        const shown = await frames.right().locator(`#slider_${PORT + 1}`).inputValue();
        expect(shown === '45022', `after the held copy the field shows ${shown}`);
        const words = await said(frames.right());
        expect(!words.some((t) => LATE.test(t)), `the later page said ${JSON.stringify(words)}`);
        await frames.view.page.screenshot({ path: path.join(artefacts, 'page_memory_held_copy.png') });
        console.log(`     page ${first}'s 45012 (identity ${resent.identity}) held and sent again; page ${later} wrote ` +
          `45022 and 45033 (identities ${a.identity}, ${b.identity}); the held copy let go: flags ${lateFlags}, ` +
          `rows ${now.join(' | ')}, the field ${shown}`);
      } finally {
        await frames.view.context.close();
      }
    },
  },
  {
    name: '3 a script sends a change named 2^30 past a page\'s identity, under the page\'s number and under a page ' +
      'of its own: refused, nothing applied; the operator\'s port is applied and drawn (the application, the legacy ' +
      'overview); with no page it is kept nowhere, under a page never handed out refused',
    needs: ['update', 'json'],
    async run() {
      await onEachKind(pageKinds, async (k, p) => {
        const since = proxy.arrivals.length;
        const page = await p.number();
        await until(() => requestsOf(page).length > 0, 10000, `${k.kind}: page ${page} names no identity`);
        const { gui, identity } = requestsOf(page)[requestsOf(page).length - 1];
        // The script's own page of the session.
        const script = Number(/var PAGE_NUMBER = "(\d+)"/.exec(await (await fetch(`${base}/objects.js?${gui}`)).text())[1]);
        expect(script > 0 && script !== page, `the script was handed page ${script} (the page's is ${page})`);
        const far = (identity + 2 ** 30) >>> 0;
        // A port in row 3 on the rows as they are.
        const send = async (number) => {
          const state = await listState();
          const change = `${LIST},0,0,0,0,3,${state}/${PORT + 2},0,0,0,0,0,${codes('45099')}/`;
          const r = await fetch(`${base}/update${gui}/${LIST},0,0,0,0,4,${far},${number}/${change}`, { method: 'POST' });
          return { status: r.status, flags: flagsIn(Buffer.from(await r.arrayBuffer()), PORT + 2) };
        };
        const made = Math.max(script, page) + 1;  // a page the session never handed out
        const answers = { page: await send(page), own: await send(script), madeUp: await send(made) };
        for (const [name, a] of Object.entries({ page: answers.page, own: answers.own })) {
          expect(a.status === 200 && (a.flags & IMPLAUSIBLE) !== 0 && (a.flags & (UNKNOWN_PAGE | FORGOTTEN | AGAIN)) === 0,
            `${k.kind}: the far change under ${name} page was answered ${JSON.stringify(answers)}`);
        }
        expect((answers.madeUp.flags & UNKNOWN_PAGE) !== 0,
          `${k.kind}: the far change under a made-up page was answered ${JSON.stringify(answers.madeUp)}`);
        expect((await jsonValue(PORT + 2)) === '45003', `${k.kind}: a far change applied`);
        await p.write('45033');
        await until(async () => (await jsonValue(PORT + 1)) === '45033', 15000,
          async () => `${k.kind}: the operator's port was not applied: the rows are ${await rows()}; the page said ` +
            `${JSON.stringify(await said(p.frame()))}`);
        await until(async () => (await p.shown()) === '45033', 10000, async () => `${k.kind}: the field shows ` +
          `${await p.shown()}`);
        // Under no page the far change is judged as it comes: applied, kept nowhere.
        const none = await send(0);
        expect((none.flags & (IMPLAUSIBLE | UNKNOWN_PAGE | FORGOTTEN | AGAIN)) === 0 &&
          (await jsonValue(PORT + 2)) === '45099', `${k.kind}: the far change under no page: ${JSON.stringify(none)}`);
        const write = proxy.arrivals.slice(since).find(writesPort(2, '45033'));
        const used = namedIn(write);
        expect(used.page === page && ((far - used.identity) >>> 0) < 2 ** 31, `${k.kind}: the write named ` +
          `${JSON.stringify(used)}, not behind the script's ${far}: the check proves nothing`);
        const after = await rows();
        expect(String(after) === String([A, '127.0.0.2:45033', '127.0.0.3:45099']), `${k.kind}: the rows are ${after}`);
        const words = await said(p.frame());
        expect(!words.some((t) => LATE.test(t)), `${k.kind} said ${JSON.stringify(words)}`);
        await p.view.page.screenshot({ path: path.join(artefacts, `page_memory_far_${k.kind.replace(/ /g, '_')}.png`) });
        console.log(`     ${k.kind}: page ${page} at identity ${identity}; ${far} named (answers ` +
          `${JSON.stringify(answers)}, under no page ${JSON.stringify(none)}); the operator's port under ` +
          `${used.identity}: rows ${after.join(' | ')}`);
      });
    },
  },
  {
    name: '4 a page its session no longer knows (a script took as many newer pages of the session as the server ' +
      'keeps): the operator\'s port is refused, nothing applied; the page takes a new page by itself, the port back ' +
      'in its row, marked, told truly; Enter applies it once (the application, the legacy overview)',
    needs: ['update', 'json'],
    async run() {
      await onEachKind(pageKinds, async (k, p) => {
        const since = proxy.arrivals.length;
        const page = await p.number();
        await until(() => requestsOf(page).length > 0, 10000, `${k.kind}: page ${page} names no identity`);
        await takePages(requestsOf(page)[0].gui);
        await p.write('45044');
        // Refused, nothing applied; the page comes back by itself (a page
        // of its own), the port kept in row 2, marked, and told.
        let words = [];
        let now = page;
        await until(async () => {
          if (await reloadIfBusy(p.frame())) return false;
          now = await p.number().catch(() => page);
          if (!(now > 0 && now !== page && (await p.shown()) === '45044' && (await p.marked()))) return false;
          words = await said(p.frame());
          return words.some((t) => t.includes('no longer knew this page') && t.includes('45044'));
        }, 15000, async () => `${k.kind}: page ${now} (was ${page}) shows "${await p.shown()}" in row 2 ` +
          `(marked: ${await p.marked()}); it said ${JSON.stringify(words)}`);
        const writes = () => proxy.arrivals.slice(since).filter(writesPort(2, '45044'));
        const answered = proxy.answers.filter((a) => writes().includes(a.path)).map((a) => a.status);
        expect(writes().length === 1 && String(answered) === '200', `${k.kind}: the port went ${writes().length} ` +
          `times, answered ${answered}`);
        expect(String(await rows()) === String([A, B, C]), `${k.kind}: the refused port applied: ${await rows()}`);
        expect(!words.some((t) => /started again|late copy|not applied/.test(t)), `${k.kind} said ${JSON.stringify(words)}`);
        const reason = (await p.reason()).trim();
        expect(reason.includes('no longer knew this page') && !/started again/.test(reason),
          `${k.kind}: the field says "${reason}"`);
        await p.view.page.screenshot({ path: path.join(artefacts, `page_memory_unknown_${k.kind.replace(/ /g, '_')}.png`) });
        await p.enter();
        await until(async () => (await jsonValue(PORT + 1)) === '45044', 15000,
          async () => `${k.kind}: Enter did not apply the kept port: the rows are ${await rows()}`);
        await until(async () => (await p.shown()) === '45044' && !(await p.marked()), 10000,
          async () => `${k.kind}: row 2 shows "${await p.shown()}", marked: ${await p.marked()}`);
        expect(writes().length === 2, `${k.kind}: the port went ${writes().length} times`);
        console.log(`     ${k.kind}: page ${page} pushed out by ${PAGES_PER_SESSION} newer pages; its port ` +
          `refused, back by itself as page ${now}, kept marked; said ${JSON.stringify(words)}; Enter applied it`);
      });
    },
  },
  {
    name: '5 a change applied whose answer is lost while a script takes the page\'s place: the new page shows it ' +
      'applied and says neither that it was not applied nor that the program started again (a port in the ' +
      'application and the legacy overview, a delete in the application)',
    needs: ['update', 'json'],
    async run() {
      const cases = [
        ...pageKinds.map((k) => ({ k, what: 'port', want: [A, '127.0.0.2:45055', C], test: writesPort(2, '45055'),
          act: (p) => p.write('45055'), shows: async (p) => (await p.shown()) === '45055' && !(await p.marked()) })),
        { k: pageKinds[0], what: 'delete', want: [A, C], test: deletesRow(2),
          act: (p) => p.frame().locator('.kv-list-delete[aria-label="Delete row 2"]').click(),
          shows: async (p) => String(await drawnRows(p.frame())) === String([A, C]) },
      ];
      for (const c of cases) {
        const name = `${c.k.kind}, ${c.what}`;
        await onEachKind([c.k], async (k, p) => {
          const page = await p.number();
          await until(() => requestsOf(page).length > 0, 10000, `${name}: page ${page} names no identity`);
          const { gui } = requestsOf(page)[0];
          const lostBefore = proxy.lost;
          // The page's change goes on and its answer is lost; what the page
          // sends again waits until the script has taken its place.
          proxy.loseAnswerTo(c.test, async () => {
            proxy.hold = c.test;
            await takePages(gui);
            proxy.hold = null;
            proxy.passHeld();
          });
          await c.act(p);
          let words = [];
          let now = page;
          await until(async () => {
            if (await reloadIfBusy(p.frame())) return false;
            now = await p.number().catch(() => page);
            if (!(now > 0 && now !== page && (await c.shows(p)))) return false;
            words = await said(p.frame());
            return words.some((t) => t.includes('no longer knew this page'));
          }, 20000, async () => `${name}: page ${now} (was ${page}); it said ${JSON.stringify(await said(p.frame()))}`);
          expect(proxy.lost === lostBefore + 1, `${name}: ${proxy.lost - lostBefore} answers lost`);
          expect(String(await rows()) === String(c.want), `${name}: the rows are ${await rows()}`);
          expect(!words.some((t) => /not applied|not deleted|started again|was added/.test(t)),
            `${name}: the page said ${JSON.stringify(words)}`);
          await p.view.page.screenshot({ path: path.join(artefacts, `page_memory_lost_${name.replace(/[ ,]+/g, '_')}.png`) });
          console.log(`     ${name}: applied, its answer lost, page ${page} given up; back as page ${now}, the rows ` +
            `${(await rows()).join(' | ')}; said ${JSON.stringify(words)}`);
        });
      }
    },
  },
  {
    name: '6 a page unknown again and again (a script takes its place each time it is back, its kept port sent again ' +
      'with Enter): once the tab took two new pages within 30 s it stops, says so and takes no more (the ' +
      'application, the legacy overview)',
    needs: ['update', 'json'],
    async run() {
      await onEachKind(pageKinds, async (k, p) => {
        let page = await p.number();
        let unknown = 0;
        let words = [];
        for (let stopped = false; !stopped;) {
          await until(() => requestsOf(page).length > 0, 10000, `${k.kind}: page ${page} names no identity`);
          await takePages(requestsOf(page)[requestsOf(page).length - 1].gui);
          if (unknown === 0) await p.write('45066');
          else await p.enter();
          unknown++;
          let now = page;
          await until(async () => {
            if (await reloadIfBusy(p.frame())) return false;
            words = await said(p.frame());
            stopped = words.some((t) => t.includes(STOPPED));
            now = await p.number().catch(() => page);
            return stopped || (now > 0 && now !== page && (await p.shown()) === '45066' && (await p.marked()));
          }, 20000, async () => `${k.kind}: unknown ${unknown} times: page ${now} (was ${page}) shows ` +
            `"${await p.shown()}"; it said ${JSON.stringify(words)}`);
          expect(stopped || unknown < 6, `${k.kind}: unknown ${unknown} times, and the page goes on taking new pages`);
          page = now;
          // The tab's renewals stamped now: however long a loaded machine took
          // to push the page out (hundreds of pages), they stay within the
          // rule's window, as on a quick one.
          if (!stopped) {
            await p.frame().evaluate(() => Object.keys(sessionStorage).filter((key) => /Renewals$/.test(key))
              .forEach((key) => sessionStorage.setItem(key,
                JSON.stringify(JSON.parse(sessionStorage.getItem(key)).map(() => Date.now())))));
          }
        }
        const renewals = await p.frame().evaluate(() => Object.keys(sessionStorage)
          .filter((key) => /Renewals$/.test(key)).flatMap((key) => JSON.parse(sessionStorage.getItem(key))));
        const at = Date.now();
        expect(unknown >= 3 && renewals.length === 2 && renewals.every((t) => at - t < 30000), `${k.kind}: stopped ` +
          `after ${unknown} times unknown, the tab's renewals ${JSON.stringify(renewals)}`);
        // No new page after the stop: not even after the pause before one.
        await after(RENEW_PAUSE_MS + 2000);
        expect((await p.number().catch(() => 0)) === page, `${k.kind}: a new page after the stop`);
        expect(String(await rows()) === String([A, B, C]), `${k.kind}: the rows are ${await rows()}`);
        await p.view.page.screenshot({ path: path.join(artefacts, `page_memory_stop_${k.kind.replace(/ /g, '_')}.png`) });
        console.log(`     ${k.kind}: unknown ${unknown} times, stopped on page ${page}, saying ` +
          `${JSON.stringify(words.filter((t) => t.includes(STOPPED)))}`);
      });
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
