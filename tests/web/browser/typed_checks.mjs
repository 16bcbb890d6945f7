// What the operator types lands where it was typed, whole, and no click is
// lost, in headless chromium against a running build/kovalink: a port or an
// address typed in row 2 and row 1 deleted at once stays with its row; pasted
// ports with blanks are applied as typed or refused with a message, in the
// application, on the legacy overview's destination port and on its web port
// (the web interface moves only to the port pasted); the legacy address field
// refuses what is no address; a password typed and "Password to hash" clicked
// at once makes the key on that click, and the greyed button clicked with
// nothing edited says why it did not act; an off row's fields are drawn usable
// and a row on without an address says so; the "not sent" notice names its
// row; a commit goes once and another client's change right after it stays.
// Usage: node typed_checks.mjs <kovalink> <home folder> <port> <second free port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, fetchUnlessBusy, finishRun, jsonAnswer, launch, openAppPage, openLegacyGroup, openPage, recordUpdatesSent,
  sectionField as field, sectionFieldError as fieldError, serverRoutes, until, valuesSent,
} from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, otherPort, artefacts] = process.argv.slice(2);
const baseOf = (p) => `http://127.0.0.1:${p}`;
const base = baseOf(port);
const server = new Kovalink(exe, home, Number(port));
// Row k of the destination list: these IDs + k.
const ON = 4217;
const IP = 4317;
const PORT = 4417;
const LIST = 6998;
const WEB_PORT = 525;
const WEB_GROUP = [10184]; // the legacy menu entry of the web interface
const DESTINATION_GROUP = [11030, 11792]; // the encoder's entry, then its destinations
const PASSWORD = 11284;
const TO_HASH = 11285;
const ACTIVATE = 11287;
// What a press of a greyed button says while its field is empty: that it did
// nothing, and what to type first.
const TYPE_PASSWORD_FIRST = 'Password to hash did nothing: New password is empty. Type the password in New ' +
  'password first, then press Password to hash.';
const TYPE_KEY_FIRST = 'Activate hash did nothing: New hash is empty. Type the key (32 hexadecimal digits) in ' +
  'New hash first, then press Activate hash.';
const BOARD = 11086;
const ADDRESS_ERROR = 'not an IPv4 or IPv6 address or host name';
const PORT_ERROR = 'a port is 1 to 65535';
// A text that is no number at all (a blank inside).
const PORT_NOT_A_NUMBER = 'not a number: ' + PORT_ERROR;
const NARROW = { width: 390, height: 844 };
fs.mkdirSync(artefacts, { recursive: true });

const json = (ids, writes, at = base) => jsonAnswer(at, ids, writes);
const jsonValue = async (id, at = base) => (await json([id], {}, at))[id].value;

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const main = await openPage(browser);
await main.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
// Every update request the page sends.
const { sent, carried } = recordUpdatesSent(main.page);

const openApp = (page, where) => openAppPage(page, base + where);
const rowCount = async () => Number(await jsonValue(LIST));

// The destination rows as /json-1/ reports them: "on address:port" each.
async function rows(n) {
  const ids = [];
  for (let k = 0; k < n; k++) ids.push(ON + k, IP + k, PORT + k);
  const a = await json(ids);
  return Array.from({ length: n }, (_, k) => `${a[ON + k].value === '1' ? 'on' : 'off'} ${a[IP + k].value}:${a[PORT + k].value}`);
}

// Three rows on: A, B and C at 127.0.0.1-3, ports 22501-22503, as the page
// shows them.
async function threeRowsOn(page) {
  // A row is added once the page shows the one added before.
  for (let n = await rowCount(); n < 3; n = await rowCount()) {
    await page.locator('.kv-list-add').click();
    await until(async () => (await rowCount()) > n && (await page.locator('.kv-list-delete:visible').count()) > n, 5000,
      'no row added');
  }
  const writes = {};
  for (let k = 0; k < 3; k++) Object.assign(writes, { [ON + k]: '1', [IP + k]: `127.0.0.${k + 1}`, [PORT + k]: `${22501 + k}` });
  await json([], writes);
  // Shown, and no row marked as having just moved (a change to it would wait).
  await until(async () => (await field(page, PORT + 2).count()) === 1 &&
    (await field(page, PORT + 2).inputValue()) === '22503' && (await field(page, IP + 1).inputValue()) === '127.0.0.2' &&
    !(await page.locator('.kv-list-row.kv-row-moved').count()),
  5000, 'the page does not show the three rows');
  expect(String(await rows(3)) === 'on 127.0.0.1:22501,on 127.0.0.2:22502,on 127.0.0.3:22503', 'rows ' + (await rows(3)));
}

// Pastes text into the focused field through the clipboard, as Ctrl+V does.
async function paste(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.keyboard.press('Control+V');
}

// The legacy frame page showing a group (openLegacyGroup), where text can be pasted.
const legacyGroup = (at, has, entries) => openLegacyGroup(browser, at, has, entries, ['clipboard-read', 'clipboard-write']);

// The stream keys the message board shows, each with its count.
async function boardKeys() {
  const board = (await json([BOARD]))[BOARD];
  const keys = {};
  for (const k of Object.keys(board).filter((x) => /^[0-9]+$/.test(x))) {
    const m = /New stream key: ([0-9a-f]{32})/.exec(board[k].text);
    if (m) keys[m[1]] = (keys[m[1]] || 0) + Number(board[k].count);
  }
  return keys;
}

const checks = [
  {
    name: '1 three rows on; a port, then an address, typed in row 2 without Tab and row 1 deleted at once: ' +
      'row 2 keeps what was typed, row 3 is unchanged',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      const cases = [
        [PORT + 1, '22506', 'on 127.0.0.2:22506,on 127.0.0.3:22503'],
        [IP + 1, '127.0.0.9', 'on 127.0.0.9:22502,on 127.0.0.3:22503'],
      ];
      for (const [id, text, left] of cases) {
        await threeRowsOn(page);
        const from = sent.length;
        await field(page, id).click();
        await page.keyboard.press('Control+A');
        await page.keyboard.type(text);
        await page.locator('.kv-list-delete[aria-label="Delete row 1"]').click();
        await until(async () => (await rowCount()) === 2, 5000, 'row 1 was not deleted');
        let now;
        await until(async () => String(now = await rows(2)) === left, 5000, () => `"${text}": rows ${now}, not ${left}`);
        // Nothing sent later changes it.
        await page.waitForTimeout(1000);
        now = await rows(2);
        expect(String(now) === left, `"${text}": a second later the rows are ${now}`);
        expect(String(carried(from, id)) === text, `"${text}": the field's records carried ${JSON.stringify(carried(from, id))}`);
        const request = sent.slice(from).find((s) => new RegExp(`(^|/)${LIST},0,0,0,[01],1,0,0/`).test(s.text));
        expect(request, 'no request carried the delete');
        const at = (re) => request.text.search(re);
        const fieldAt = at(new RegExp(`(^|/)${id},0,0,0,[01],`));
        const order = fieldAt < 0 ? 'in an earlier request' : fieldAt < at(new RegExp(`(^|/)${LIST},0,0,0,[01],1,`))
          ? 'ahead of it in its request' : 'AFTER it in its request';
        expect(!order.startsWith('AFTER'), `the field's commit went ${order}: ${request.text}`);
        console.log(`     "${text}" in row 2, Delete row 1: rows ${now.join(' | ')}; the commit went ${order}`);
      }
      await page.screenshot({ path: path.join(artefacts, 'typed_rows_after_delete.png'), fullPage: true });
      await threeRowsOn(page);
    },
  },
  {
    name: '2 pasted ports with blanks in the application\'s port field: applied as typed without the blanks, ' +
      'or refused with a message and nothing sent; never another number',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      const table = [[' 22502', true], ['22502 ', true], ['2250 2', false]];
      const from = sent.length;
      for (const [text, ok] of table) {
        await json([], { [PORT]: '8854' });
        await until(async () => (await field(page, PORT).inputValue()) === '8854', 5000, 'port not 8854');
        const start = sent.length;
        await field(page, PORT).click();
        await paste(page, text);
        const inField = await field(page, PORT).inputValue();
        expect(inField === text, `pasted "${text}", the field holds "${inField}"`);
        await page.keyboard.press('Tab');
        if (ok) {
          await until(async () => (await jsonValue(PORT)) === '22502', 5000, `"${text}" was not applied`);
          expect(!(await fieldError(page, PORT).count()), `"${text}": an error shows`);
          console.log(`     "${text}": applied as ${await jsonValue(PORT)}`);
        } else {
          await fieldError(page, PORT).waitFor({ state: 'visible', timeout: 3000 });
          const message = (await fieldError(page, PORT).textContent()).trim();
          expect(message === PORT_NOT_A_NUMBER, `"${text}": the message is "${message}"`);
          await page.waitForTimeout(600);
          expect((await jsonValue(PORT)) === '8854', `"${text}": the port became ${await jsonValue(PORT)}`);
          expect(carried(start, PORT).length === 0, `"${text}": sent ${carried(start, PORT)}`);
          await page.screenshot({ path: path.join(artefacts, 'typed_pasted_port_refused.png') });
          await field(page, PORT).focus();
          await page.keyboard.press('Escape');
          console.log(`     "${text}": refused, "${message}"; the port stays 8854`);
        }
      }
      const numbers = [...new Set(carried(from, PORT))];
      expect(numbers.every((n) => n === '22502'), `the field sent ${numbers}`);
    },
  },
  {
    name: '2 the same pasted ports in the legacy overview\'s destination port',
    needs: ['update', 'json'],
    async run() {
      const legacy = await legacyGroup(base, `#slider_${PORT}`, DESTINATION_GROUP);
      try {
        const { page, right, requests } = legacy;
        const input = () => right().locator(`#slider_${PORT}`);
        const from = requests.length;
        for (const [text, ok] of [[' 22502', true], ['22502 ', true], ['2250 2', false]]) {
          await json([], { [PORT]: '8854' });
          await until(async () => (await input().inputValue()) === '8854', 10000, 'the field does not show 8854');
          const start = requests.length;
          await input().click();
          await input().selectText();
          await paste(page, text);
          const inField = await input().inputValue();
          expect(inField === text, `pasted "${text}", the field holds "${inField}"`);
          await input().press('Tab');
          const reason = right().locator(`#dec_error_${PORT}`);
          if (ok) {
            await until(async () => (await jsonValue(PORT)) === '22502', 5000, `"${text}" was not applied`);
            expect((await reason.textContent()) === '', `"${text}": a message shows`);
            console.log(`     "${text}": applied as ${await jsonValue(PORT)}`);
          } else {
            await until(async () => (await reason.textContent()).includes(PORT_ERROR), 3000, `"${text}": no message`);
            const message = (await reason.textContent()).trim();
            expect(message === `"${text}": ${PORT_NOT_A_NUMBER}`, `"${text}": the message is "${message}"`);
            await page.waitForTimeout(1000);
            expect((await jsonValue(PORT)) === '8854', `"${text}": the port became ${await jsonValue(PORT)}`);
            expect(valuesSent(requests.slice(start), PORT).length === 0, `"${text}": sent ${valuesSent(requests.slice(start), PORT)}`);
            await page.screenshot({ path: path.join(artefacts, 'typed_legacy_port_refused.png') });
            console.log(`     "${text}": ${message}; the port stays 8854`);
          }
        }
        const numbers = [...new Set(valuesSent(requests.slice(from), PORT))];
        expect(numbers.every((n) => n === '22502'), `the legacy page sent ${numbers}`);
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '2 the same pasted in the legacy web-port field: the web interface moves only to the port pasted, ' +
      'the one with a blank inside is refused',
    needs: ['update', 'json'],
    async run() {
      const other = String(otherPort);
      const table = [[` ${other}`, true], [`${other} `, true], [`${other.slice(0, 4)} ${other.slice(4)}`, false]];
      for (const [text, ok] of table) {
        const legacy = await legacyGroup(base, `#slider_${WEB_PORT}`, WEB_GROUP);
        try {
          const { page, right, requests } = legacy;
          const input = () => right().locator(`#slider_${WEB_PORT}`);
          await until(async () => (await input().inputValue()) === String(port), 10000, 'the field does not show ' + port);
          const start = requests.length;
          const listening = server.logText().length;
          await input().click();
          await input().selectText();
          await paste(page, text);
          expect((await input().inputValue()) === text, `pasted "${text}", the field holds "${await input().inputValue()}"`);
          await input().press('Tab');
          if (ok) {
            let seen;
            try {
              await until(async () => {
                seen = await jsonValue(WEB_PORT, baseOf(other)).catch(() => null);
                return seen === other;
              }, 10000, () => `"${text}": the web interface is not on ${other} (${seen})`);
            } finally {
              // Back to the test's port, through the moved interface if it moved.
              const back = encodeURIComponent(JSON.stringify({ [WEB_PORT]: { new_value: String(port) } }));
              await fetchUnlessBusy(`${baseOf(other)}/json-1/${back}`).catch(() => null);
              await until(async () => (await jsonValue(WEB_PORT).catch(() => null)) === String(port), 10000,
                'the web interface did not come back to ' + port);
            }
            // The log is written by a thread of its own: the interface can answer on
            // its port before the line that says it moved there is in the file.
            let moves = [];
            await until(async () => {
              moves = server.logText().slice(listening).match(/Web interface (?:listening on|moved to) port \d+/g) || [];
              return moves.length >= 2;
            }, 10000, () => `"${text}": the log says ${moves}`);
            expect(String(moves) === `Web interface moved to port ${other},Web interface moved to port ${port}`,
              `"${text}": the log says ${moves}`);
            console.log(`     "${text}": the web interface moved to ${other} (and was moved back by the test)`);
          } else {
            const reason = right().locator(`#dec_error_${WEB_PORT}`);
            await until(async () => (await reason.textContent()).includes(PORT_ERROR), 3000, `"${text}": no message`);
            const message = (await reason.textContent()).trim();
            expect(message === `"${text}": ${PORT_NOT_A_NUMBER}`, `"${text}": the message is "${message}"`);
            await page.waitForTimeout(1000);
            expect((await jsonValue(WEB_PORT)) === String(port), `"${text}": the port became ${await jsonValue(WEB_PORT)}`);
            expect(valuesSent(requests.slice(start), WEB_PORT).length === 0, `"${text}": sent ${valuesSent(requests.slice(start), WEB_PORT)}`);
            expect(!/Web interface (?:listening on|moved to) port/.test(server.logText().slice(listening)),
              `"${text}": the web interface moved`);
            await page.screenshot({ path: path.join(artefacts, 'typed_legacy_web_port_refused.png') });
            console.log(`     "${text}": ${message}; the web interface stays on ${port}`);
          }
          const numbers = [...new Set(valuesSent(requests.slice(start), WEB_PORT))];
          expect(numbers.every((n) => n === other), `"${text}": the page sent ${numbers}`);
        } finally {
          await legacy.context.close();
        }
      }
    },
  },
  {
    name: '3 the legacy overview\'s address field: "300.1.2.3" and "not a host!" show the message and change nothing; ' +
      '" 127.0.0.5 " is taken without its blanks',
    needs: ['update', 'json'],
    async run() {
      await json([], { [IP]: '127.0.0.1' });
      const legacy = await legacyGroup(base, `#string_${IP}`, DESTINATION_GROUP);
      try {
        const { page, right, requests } = legacy;
        const input = () => right().locator(`#string_${IP}`);
        await until(async () => (await input().inputValue()) === '127.0.0.1', 10000, 'the field does not show 127.0.0.1');
        const reason = right().locator(`#field_error_${IP}`);
        for (const [text, key] of [['300.1.2.3', 'Tab'], ['not a host!', 'Enter']]) {
          const start = requests.length;
          await input().click();
          await input().fill(text);
          await input().press(key);
          await until(async () => (await reason.count()) && (await reason.textContent()).includes(ADDRESS_ERROR), 3000,
            `"${text}": no message`);
          const message = (await reason.textContent()).trim();
          expect(message === `"${text}": ${ADDRESS_ERROR}`, `"${text}": the message is "${message}"`);
          expect((await input().inputValue()) === '127.0.0.1', `"${text}": the field shows "${await input().inputValue()}"`);
          await page.waitForTimeout(1000);
          expect((await jsonValue(IP)) === '127.0.0.1', `"${text}": the address became ${await jsonValue(IP)}`);
          expect(valuesSent(requests.slice(start), IP).length === 0, `"${text}": sent ${valuesSent(requests.slice(start), IP)}`);
          if (key === 'Enter') await page.screenshot({ path: path.join(artefacts, 'typed_legacy_address_refused.png') });
          console.log(`     "${text}" + ${key}: ${message}; the field shows 127.0.0.1 again`);
        }
        await input().click();
        await input().fill(' 127.0.0.5 ');
        await input().press('Tab');
        await until(async () => (await jsonValue(IP)) === '127.0.0.5', 5000, 'the address was not taken');
        expect((await reason.textContent()) === '', 'the message stays');
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '4 a password typed and "Password to hash" clicked at once: the key is made on that click; ' +
      'a click with no password says why nothing was made, before an edit and after one',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/security');
      const password = field(page, PASSWORD);
      const button = page.locator(`main .kv-sections .kv-element[data-id="${TO_HASH}"] button`);
      await password.waitFor({ state: 'visible', timeout: 5000 });
      // Greyed and marked unavailable, it still takes a click (forced past the
      // driver's check of aria-disabled).
      expect(await button.evaluate((b) => !b.disabled && b.classList.contains('disabled') &&
        b.getAttribute('aria-disabled') === 'true'), 'the button is not greyed at first, or takes no click');
      // Clicked greyed with nothing edited, it says why it did not act.
      const notAvailable = page.locator('.kv-toasts .toast-body', { hasText: 'Password to hash did nothing' });
      await button.click({ force: true });
      await notAvailable.waitFor({ timeout: 5000 });
      const saidGreyed = (await notAvailable.textContent()).trim();
      expect(saidGreyed === TYPE_PASSWORD_FIRST, `greyed, nothing edited: "${saidGreyed}"`);
      console.log(`     greyed, nothing edited, one click: ${saidGreyed}`);
      await page.screenshot({ path: path.join(artefacts, 'typed_greyed_button_told.png') });
      await page.locator('.kv-toasts .close').first().click();
      // "Activate hash" with New hash empty says what to type first too.
      const activate = page.locator(`main .kv-sections .kv-element[data-id="${ACTIVATE}"] button`);
      const keyFirst = page.locator('.kv-toasts .toast-body', { hasText: 'Activate hash did nothing' });
      await activate.click({ force: true });
      await keyFirst.waitFor({ timeout: 5000 });
      const saidKey = (await keyFirst.textContent()).trim();
      expect(saidKey === TYPE_KEY_FIRST, `"Activate hash" with New hash empty: "${saidKey}"`);
      console.log(`     "Activate hash" greyed, New hash empty: ${saidKey}`);
      await page.locator('.kv-toasts .close').first().click();
      const made = [];
      for (const words of ['first words', 'second words', 'first words']) {
        const before = await boardKeys();
        await password.click();
        await page.keyboard.type(words);
        const clicked = Date.now();
        await button.click({ force: true });
        let after;
        await until(async () => {
          after = await boardKeys();
          return Object.keys(after).some((k) => after[k] > (before[k] || 0));
        }, 10000, `"${words}": no key on the board after the click`);
        const ms = Date.now() - clicked;
        const key = Object.keys(after).find((k) => after[k] > (before[k] || 0));
        made.push(key);
        await page.waitForTimeout(500);
        const later = await boardKeys();
        const added = Object.keys(later).reduce((n, k) => n + later[k] - (before[k] || 0), 0);
        expect(added === 1, `"${words}": ${added} keys made on one click`);
        console.log(`     "${words}" typed, one click: key ${key.slice(0, 6)}… on the board ${ms} ms after the click`);
      }
      expect(made[0] !== made[1] && made[0] === made[2], `the keys made: ${made}`);
      // Nothing typed: nothing to hash, and the operator is told.
      const before = await boardKeys();
      await password.click();
      await button.click({ force: true });
      const told = page.locator('.kv-toasts .toast-body', { hasText: 'Password to hash did nothing' });
      await told.waitFor({ timeout: 10000 });
      const saidAfter = (await told.textContent()).trim();
      expect(saidAfter === TYPE_PASSWORD_FIRST, `a click with no password: "${saidAfter}"`);
      console.log(`     a click with no password: ${saidAfter}`);
      await page.screenshot({ path: path.join(artefacts, 'typed_password_not_pressed.png') });
      expect(JSON.stringify(await boardKeys()) === JSON.stringify(before), 'a key was made');
      await page.locator('.kv-toasts .close').first().click();
    },
  },
  {
    name: '5 an off row\'s address and port are drawn usable; a row on without an address says so on the row, ' +
      'at both widths',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      await json([], { [ON]: '0', [IP]: '', [PORT]: '8854' });
      const element = (id) => page.locator(`main .kv-sections .kv-element[data-id="${id}"]`);
      await until(async () => !(await page.locator('.kv-list-row[data-row="0"] input[type=checkbox]').isChecked()), 5000,
        'row 1 is not off');
      for (const id of [IP, PORT]) {
        const look = await element(id).evaluate((e) => ({
          disabled: e.classList.contains('kv-disabled'), field: !!e.querySelector('input.kv-text-field:not([disabled])'),
        }));
        expect(!look.disabled && look.field, `the off row's ${id} looks ${JSON.stringify(look)}`);
      }
      const note = page.locator('.kv-list-row[data-row="0"] .kv-list-row-note');
      expect(!(await note.count()), 'an off row has a note');
      await json([], { [ON]: '1' });
      await note.waitFor({ timeout: 5000 });
      const text = (await note.textContent()).replace(/\s+/g, ' ').trim();
      expect(text === 'Row 1 is on but has no address: nothing is sent.', 'the note says ' + text);
      await page.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'typed_row_on_without_address_1280.png') });
      const narrow = await openPage(browser, { viewport: NARROW });
      try {
        await openAppPage(narrow.page, base + '/stream');
        await narrow.page.locator('.kv-list-row[data-row="0"] .kv-list-row-note').waitFor({ timeout: 5000 });
        await narrow.page.locator('.kv-list-group').screenshot({ path: path.join(artefacts, 'typed_row_on_without_address_390.png') });
      } finally {
        await narrow.context.close();
      }
      await json([], { [IP]: '127.0.0.1' });
      await note.waitFor({ state: 'detached', timeout: 5000 });
      await json([], { [ON]: '0' });
      console.log(`     row 1 on without an address: "${text}"; gone once it has one`);
    },
  },
  {
    name: '6 the "not sent" notice names the row; a commit goes once and another client\'s change right after it stays',
    needs: ['update', 'json'],
    async run() {
      const { page } = main;
      await openApp(page, '/stream');
      await threeRowsOn(page);
      await field(page, PORT + 1).click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('70000');
      await page.locator('.kv-nav-left a[href="/soundcards"]').click();
      const told = page.locator('.kv-toasts .toast-body', { hasText: '"70000" was not sent' });
      await told.waitFor({ timeout: 5000 });
      const text = (await told.textContent()).trim();
      expect(text === `"70000" was not sent to Port in row 2: ${PORT_ERROR}`, 'the notice says ' + text);
      console.log(`     told: ${text}`);
      await page.locator('.kv-toasts .close').first().click();

      await openApp(page, '/stream');
      await until(async () => (await field(page, PORT).inputValue()) === '22501', 5000, 'port not 22501');
      const from = sent.length;
      await field(page, PORT).click();
      await page.keyboard.type('9100');
      await page.keyboard.press('Tab');
      await until(async () => (await jsonValue(PORT)) === '9100', 5000, 'the port was not taken');
      const changed = Date.now();
      await json([], { [PORT]: '9300' });
      await page.waitForTimeout(1500);
      expect((await jsonValue(PORT)) === '9300', `the other client's 9300 became ${await jsonValue(PORT)}`);
      await until(async () => (await field(page, PORT).inputValue()) === '9300', 5000, 'the page does not show 9300');
      const records = carried(from, PORT);
      expect(String(records) === '9100', `records with the port: ${records}`);
      console.log(`     9100 went in ${records.length} record; another client's 9300, written once /json-1/ had 9100, still stands ${Date.now() - changed} ms later`);
    },
  },
];

await finishRun({
  checks, available, browser, server,
  consoleErrors: () => main.record.errors.filter((e) => !/favicon|Failed to load resource/.test(e)),
});
