// The server's memory of a page's changes and the stream key's words, in
// headless chromium against a running build/kovalink behind an HTTP proxy
// that passes no WebSocket and can hold a request back and pass it on later
// (a slow link's or proxy's late copy): with rows A 127.0.0.1:45001, B
// 127.0.0.2:45002 and C 127.0.0.3:45003,
//  1. the application and the legacy overview: a port written in row 2 whose
//     request the proxy holds (the page's 6 s for an answer runs out, it
//     sends the request again, which applies), then a newer port typed and
//     applied, then the held copy let go: the server answers it as a second
//     arrival (flag 16) and applies nothing, the newer port stays on the
//     server and in the field; the same request sent again by a script after
//     the page's next requests (polls among them): again a second arrival,
//     nothing applied. (A copy of a change its page's record has given up is
//     refused as forgotten: the unit tests of the record.)
//  2. a script sends empty requests and requests with a change of their own
//     under the application's next identities (and its page's number, as
//     one that read them off the wire) before the operator types a port:
//     the operator's port is applied and drawn.
//  3. "Activate hash" and "Password to hash" while "Password protect
//     stream" is off say the key is stored and protects the stream once the
//     switch is on (the page, the board, the legacy overview, there also
//     when the press's first answer is lost and the server answers the
//     page's second sending); with the switch on, they say the key is the
//     stream key now.
// Usage: node memory_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openLegacyGroup, openPage, sectionField as field, serverRoutes,
  until,
} from './harness.mjs';
import {
  DESTINATION_GROUP, IP, LIST, PORT, codes, flagsIn, namedIn, rowsAt, writesPort,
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
const PROTECT = 5349;
const PASSWORD = 11284;
const TO_HASH = 11285;
const NEW_HASH = 11286;
const ACTIVATE = 11287;
const BOARD = 11086;
const SECURITY_GROUP = [11030, 11792];
fs.mkdirSync(artefacts, { recursive: true });

const { json, jsonValue } = jsonReader(base);
const { rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const behind = `http://127.0.0.1:${proxy.port}`;
const browser = await launch();
const views = [];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION/.test(e));

async function appPage(where) {
  const view = await openPage(browser);
  views.push(view);
  await openAppPage(view.page, behind + where);
  return view;
}

// What a page says: the application's notices, the legacy pages' notices.
const said = (frame) => frame.evaluate(() => [
  ...Array.from(document.querySelectorAll('.kv-toasts .toast-body')).map((b) => b.textContent.trim()),
  ...Array.from(document.querySelectorAll('body > div')).filter((d) => d.style.position === 'fixed')
    .map((d) => d.textContent.trim()),
]).catch(() => []);

// The two kinds of page, as each types a port into row 2 and shows it.
const pages = [
  {
    kind: 'the application',
    async open() {
      const view = await appPage('/stream');
      const { page } = view;
      return {
        view, frame: () => page, close: () => view.context.close(),
        async type(text) {
          await field(page, PORT + 1).click();
          await page.keyboard.press('Control+A');
          await page.keyboard.type(text);
          await page.keyboard.press('Enter');
        },
        shown: () => field(page, PORT + 1).inputValue().catch(() => null),
      };
    },
  },
  {
    kind: 'the legacy overview',
    async open() {
      const view = await openLegacyGroup(browser, behind, `#slider_${PORT + 1}`, DESTINATION_GROUP);
      views.push(view);
      const input = () => view.right().locator(`#slider_${PORT + 1}`);
      return {
        view, frame: () => view.right(), close: () => view.context.close(),
        async type(text) {
          await input().click();
          await input().selectText();
          await view.page.keyboard.type(text);
          await view.page.keyboard.press('Tab');
        },
        shown: () => input().inputValue().catch(() => null),
      };
    },
  },
];

// The page's requests after the one at `from`: waits until `count` more came.
const morePageRequests = (from, count, what) => until(() => proxy.arrivals.length >= from + count, 30000,
  `${what}: the page sent ${proxy.arrivals.length - from} requests, not ${count}`);

const checks = [
  {
    name: '1 a held copy of a port write arriving after the operator\'s newer port, and a script sending the ' +
      'write again after the page\'s next requests: second arrivals, nothing applied; the newer port stays on the ' +
      'server and in the field (the application, the legacy overview)',
    needs: ['update', 'json'],
    async run() {
      for (const p of pages) {
        const setup = await appPage('/stream');
        await setRows([setup.page], [A, B, C]);
        await setup.context.close();
        const page = await p.open();
        try {
          await until(async () => (await page.shown()) === '45002', 15000, `${p.kind}: row 2 does not show 45002`);
          const since = proxy.arrivals.length;
          const held = proxy.holdNext(writesPort(2, '45012'));
          await page.type('45012');
          await until(() => held.caught, 15000, `${p.kind}: the port's request did not come`);
          // The page's time for an answer runs out: it sends the request again, which applies.
          await until(async () => (await jsonValue(PORT + 1)) === '45012', 30000,
            `${p.kind}: the port's request sent again did not apply`);
          const resent = proxy.arrivals.slice(since).filter(writesPort(2, '45012'));
          expect(resent.length === 1 && resent[0] === held.caught,
            `${p.kind}: the page sent ${JSON.stringify(resent)} after the held ${held.caught}`);
          await page.type('45022');
          await until(async () => (await jsonValue(PORT + 1)) === '45022', 15000, `${p.kind}: 45022 did not apply`);
          const from = proxy.arrivals.length;
          const late = await held.release();
          expect(late && late.status === 200, `${p.kind}: the held copy was answered ${late && late.status}`);
          const lateFlags = flagsIn(late.body, PORT + 1);
          expect(lateFlags >= 0 && (lateFlags & AGAIN) !== 0 && (lateFlags & FORGOTTEN) === 0,
            `${p.kind}: the held copy's answer has the flags ${lateFlags}`);
          expect((await jsonValue(PORT + 1)) === '45022', `${p.kind}: after the held copy the server has ` +
            `${await jsonValue(PORT + 1)}`);
          // The page's next requests (its polls) come and go; the field keeps the newer port.
          await morePageRequests(from, 40, p.kind);
          const shown = await page.shown();
          expect(shown === '45022', `${p.kind}: after the held copy the field shows ${shown}`);
          // A script sends the page's write again, as it was.
          const again = await fetch(base + held.caught, { method: 'POST' });
          const againFlags = flagsIn(Buffer.from(await again.arrayBuffer()), PORT + 1);
          expect(again.status === 200 && (againFlags & AGAIN) !== 0,
            `${p.kind}: the script's resend was answered ${again.status} with the flags ${againFlags}`);
          const after = await rows();
          expect(String(after) === String([A, '127.0.0.2:45022', C]), `${p.kind}: the rows are ${after}`);
          const mid = proxy.arrivals.length;
          await morePageRequests(mid, 5, p.kind);
          expect((await page.shown()) === '45022', `${p.kind}: the field shows ${await page.shown()}`);
          const words = await said(page.frame());
          expect(!words.some((t) => /late copy|not applied|not changed/.test(t)), `${p.kind} said: ${JSON.stringify(words)}`);
          await page.view.page.screenshot({ path: path.join(artefacts, `memory_held_copy_${p.kind.replace(/ /g, '_')}.png`) });
          console.log(`     ${p.kind}: 45012 held and sent again, 45022 typed, the held copy let go (flags ` +
            `${lateFlags}), a script's resend (flags ${againFlags}): rows ${after.join(' | ')}; the field ${shown}`);
        } finally {
          await page.close();
        }
      }
    },
  },
  {
    name: '2 a script takes the application\'s next identities first (empty requests and requests with a change ' +
      'of their own): the operator\'s port is applied and drawn',
    needs: ['update', 'json'],
    async run() {
      const view = await appPage('/stream');
      const { page } = view;
      await setRows([page], [A, B, C]);
      const named = () => proxy.arrivals.map(namedIn).filter(Boolean);
      await until(() => named().length > 0, 10000, 'the page names no identity');
      const { gui, identity, page: number } = named()[named().length - 1];
      const TAKEN = 400;
      // Each identity twice: an empty request, then one that writes row 3's
      // port without naming the rows drawn (refused: no harm done).
      const take = async (k) => {
        const id = (identity + k) >>> 0;
        const head = `${base}/update${gui}/${LIST},0,0,0,0,4,${id},${number}/`;
        await fetch(head, { method: 'POST' }).then((r) => r.arrayBuffer());
        await fetch(head + `${PORT + 2},0,0,0,0,0,${codes('45099')}/`, { method: 'POST' }).then((r) => r.arrayBuffer());
      };
      for (let k = 1; k <= TAKEN; k += 20) {
        await Promise.all(Array.from({ length: 20 }, (_, j) => take(k + j)));
      }
      await field(page, PORT + 1).click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('45033');
      await page.keyboard.press('Enter');
      await until(async () => (await jsonValue(PORT + 1)) === '45033', 15000,
        async () => `the operator's port was not applied: the rows are ${await rows()}`);
      const write = proxy.arrivals.find(writesPort(2, '45033'));
      const used = namedIn(write).identity;
      expect(((used - identity) >>> 0) <= TAKEN, `the page's write named ${used}, past the identities taken ` +
        `(${identity + 1} to ${identity + TAKEN}): the check proves nothing`);
      await until(async () => (await field(page, PORT + 1).inputValue()) === '45033', 10000,
        async () => `the field shows ${await field(page, PORT + 1).inputValue()}`);
      const after = await rows();
      expect(String(after) === String([A, '127.0.0.2:45033', C]), `the rows are ${after}`);
      await view.context.close();
      console.log(`     identities ${identity + 1} to ${identity + TAKEN} taken first; the operator's port named ` +
        `${used}: rows ${after.join(' | ')}`);
    },
  },
  {
    name: '3 the stream key\'s words: with "Password protect stream" off, "Activate hash" and "Password to hash" ' +
      'say the key is stored and protects the stream once the switch is on (the page, the board, the legacy ' +
      'overview, there also when the press\'s first answer is lost); with it on, that the key is the stream key now',
    needs: ['update', 'json'],
    async run() {
      const board = async () => {
        const b = (await json([BOARD]))[BOARD];
        return Object.keys(b).filter((x) => /^[0-9]+$/.test(x)).map((k) => b[k].text);
      };
      const STORED = 'Activate hash: the key typed in New hash is stored as the stream key. It will protect the ' +
        'stream once "Password protect stream" is YES';
      const BOARD_STORED = 'The stream key typed in New hash is stored. It will protect the stream once ' +
        '"Password protect stream" is YES.';
      const ACTIVE = 'Activate hash: the key typed in New hash is now the stream key.';
      const BOARD_ACTIVE = 'The stream key typed in New hash is now active.';
      const DERIVED_STORED = 'It is stored and will protect the stream once "Password protect stream" is YES';
      const cases = [
        { protect: '0', key: '00112233445566778899aabbccddeeff', page: STORED, board: BOARD_STORED, not: ACTIVE },
        { protect: '1', key: 'ffeeddccbbaa99887766554433221100', page: ACTIVE, board: BOARD_ACTIVE, not: STORED },
      ];
      for (const c of cases) {
        await json([], { [PROTECT]: c.protect });
        const view = await appPage('/security');
        const { page } = view;
        await field(page, NEW_HASH).click();
        await page.keyboard.type(c.key);
        await page.locator(`main .kv-sections .kv-element[data-id="${ACTIVATE}"] button`).click({ force: true });
        let told = [];
        await until(async () => (told = await said(page)).some((t) => t.includes(c.page)), 10000,
          () => `protection ${c.protect}: the page said ${JSON.stringify(told)}`);
        expect(!told.some((t) => t.includes(c.not)), `protection ${c.protect}: the page said ${JSON.stringify(told)}`);
        let messages = [];
        await until(async () => (messages = await board()).some((t) => t.includes(c.board)), 10000,
          () => `protection ${c.protect}: the board has ${JSON.stringify(messages)}`);
        await page.screenshot({ path: path.join(artefacts, `memory_key_words_protect_${c.protect}.png`) });
        await view.context.close();
        console.log(`     protection ${c.protect}: the page said "${told.find((t) => t.includes(c.page))}"`);
      }
      // The legacy overview, protection off: "Password to hash"; then again
      // with the press's first answer lost on the way (the page sends it
      // again, and the server answers that second arrival): the same words.
      await json([], { [PROTECT]: '0' });
      const PRESS = new RegExp(`/${TO_HASH},\\d+,\\d+,\\d+,[01],\\d+/`);
      for (const lose of [false, true]) {
        const how = lose ? 'its first answer lost' : 'answered';  // the press, ...
        const legacy = await openLegacyGroup(browser, behind, `#string_${PASSWORD}`, SECURITY_GROUP);
        views.push(legacy);
        try {
          const { right } = legacy;
          const input = right().locator(`#string_${PASSWORD}`);
          await input.click();
          await input.fill(lose ? 'studio-pw-9' : 'studio-pw-8');
          await input.press('Tab');
          await until(async () => !(await right().locator(`#button_${TO_HASH}_M`).getAttribute('src')).includes('disabled'),
            10000, 'the legacy button "Password to hash" stays greyed');
          const lostBefore = proxy.lost;
          if (lose) proxy.loseAnswerTo((url) => PRESS.test(url));
          await right().locator('.box-text-button', { hasText: 'Password to hash' }).click();
          let told = [];
          await until(async () => (told = await said(right())).some((t) => t.includes(DERIVED_STORED)), 15000,
            () => `the legacy overview (the press ${how}) said ${JSON.stringify(told)}`);
          if (lose) {
            expect(proxy.lost === lostBefore + 1, `the press's answer was not lost (${proxy.lost - lostBefore} lost)`);
            const presses = proxy.arrivals.filter((u) => PRESS.test(u));
            expect(presses.length >= 2 && presses[presses.length - 1] === presses[presses.length - 2],
              `the press did not come again as it was: ${JSON.stringify(presses.slice(-2))}`);
          }
          let messages = [];
          await until(async () => (messages = await board()).some((t) => /New stream key: [0-9a-f]{32}\nIt is stored/.test(t)),
            10000, () => `the board has ${JSON.stringify(messages)}`);
          await legacy.page.screenshot({ path: path.join(artefacts, `memory_key_words_legacy${lose ? '_lost' : ''}.png`) });
          console.log(`     the legacy overview, protection off, the press, ${how}: ` +
            `"${told.find((t) => t.includes(DERIVED_STORED))}"`);
        } finally {
          await legacy.context.close();
        }
      }
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
