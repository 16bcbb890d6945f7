// The stream key the operator types is the key in use, and one password gives
// one key, in headless chromium against a running build/kovalink: a key typed
// in "New hash" and activated in the application is the settings file's key
// after the stop; "xyz" is refused with its message, stays in its field and
// the key stays; a password turned into a key through "Password to hash" in
// the application and in the legacy overview gives the same key, the one the
// encoder's key derivation gives for it (Argon2i, the fixed salt, 4 passes,
// 32 MiB), and neither page is ever sent a secret.
// Usage: node key_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, jsonReader, launch, openAppPage, openLegacyGroup, openPage, recordUpdatesSent, sectionField as field,
  serverRoutes, until, valuesSent,
} from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const STREAM_KEY = 5350;
const PASSWORD = 11284;
const TO_HASH = 11285;
const NEW_HASH = 11286;
const ACTIVATE = 11287;
const BOARD = 11086;
const SECURITY_GROUP = [11030, 11792]; // the legacy menu: the encoder's entry, then its security settings
const TYPED_KEY = '0123456789abcdef0123456789abcdef';
const PASSWORD_TEXT = 'studio-pw-7';
// The key the encoder's derivation gives for "studio-pw-7": crypto_pwhash
// (Argon2i version 1.3, 4 passes, 33,554,432 bytes, 16 bytes out) over the
// password's bytes with the salt 5c19a08e4d7b36f2c0e15a9d82b4f673, computed
// once with libsodium outside the program.
const PASSWORD_KEY = 'c1aab9fb1d516a23b4850ee528fd9999';
// The answer to the page whose press made the key active, and the board's
// word for it.
const ACTIVATED = 'Activate hash: the key typed in New hash is now the stream key.';
const BOARD_ACTIVATED = 'The stream key typed in New hash is now active.';
const DECODE_FAILED = 'Failed to decode stream protection key: a key is exactly 32 hexadecimal digits (0-9 and a-f, either case)';
fs.mkdirSync(artefacts, { recursive: true });

const { json } = jsonReader(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
let main = await openPage(browser);
let record = recordUpdatesSent(main.page);

// The stream key the program runs with: the settings file's after a stop
// (the program is started again for the next check; the page that was open
// goes first).
async function keyInUse() {
  await main.context.close();
  main = await openPage(browser);
  record = recordUpdatesSent(main.page);
  expect((await server.stop()) === 0, 'the program did not stop with status 0');
  const text = fs.readFileSync(path.join(home, 'Kovalink_Encoder.ini'), 'latin1');
  const m = /^Stream hash key=(.*?)\r?$/m.exec(text);
  await server.start();
  return m ? m[1] : null;
}

// The board's messages: text -> count.
async function board() {
  const b = (await json([BOARD]))[BOARD];
  const out = {};
  for (const k of Object.keys(b).filter((x) => /^[0-9]+$/.test(x))) out[b[k].text] = Number(b[k].count);
  return out;
}
const countOf = (messages, part) => Object.keys(messages).filter((t) => t.includes(part))
  .reduce((n, t) => n + messages[t], 0);
const keysOn = (messages) => Object.keys(messages).map((t) => /New stream key: ([0-9a-f]{32})/.exec(t)).filter(Boolean)
  .map((m) => m[1]);

// A fresh page of the application (the program may have been started again).
async function appPage(where) {
  await main.context.close();
  main = await openPage(browser);
  record = recordUpdatesSent(main.page);
  await openAppPage(main.page, base + where);
  return main.page;
}

// A greyed button is marked unavailable (aria-disabled) and still takes the
// operator's click: the click is forced past the driver's own check.
const button = (page, id) => page.locator(`main .kv-sections .kv-element[data-id="${id}"] button`);

// No reply of the server ever carries a secret in clear: the texts of the
// stream key and the typed fields are empty or "*" in /json-1/.
async function secretsHidden(where) {
  const a = await json([STREAM_KEY, PASSWORD, NEW_HASH]);
  for (const id of [STREAM_KEY, PASSWORD, NEW_HASH]) {
    expect(a[id].value === '', `${where}: /json-1/ answers ${id} with ${JSON.stringify(a[id])}`);
    expect(!/[0-9a-f]{32}|studio|xyz/.test(a[id].text), `${where}: /json-1/ answers ${id} with ${JSON.stringify(a[id])}`);
  }
}

const checks = [
  {
    name: '1 "New hash" + "Activate hash" in the application: the key typed is the key in use; "xyz" is refused ' +
      'with its message, stays in its field, and the key stays',
    needs: ['update', 'json'],
    async run() {
      let page = await appPage('/security');
      const from = record.sent.length;
      await field(page, NEW_HASH).click();
      await page.keyboard.type(TYPED_KEY);
      await button(page, ACTIVATE).click({ force: true });
      // Taken: the field is emptied by the server, and the page that pressed
      // is told (without the key).
      await until(async () => (await field(page, NEW_HASH).inputValue()) === '', 10000, 'the typed key stays in its field');
      const madeNotice = page.locator('.kv-toasts .toast-body', { hasText: ACTIVATED });
      await madeNotice.waitFor({ timeout: 10000 });
      expect(!(await madeNotice.textContent()).includes(TYPED_KEY), 'the page\'s notice shows the key');
      expect(String(valuesSent(record.sent.slice(from).map((s) => s.text), NEW_HASH)) === TYPED_KEY,
        'the page sent ' + JSON.stringify(valuesSent(record.sent.slice(from).map((s) => s.text), NEW_HASH)));
      await secretsHidden('after the activation');
      const used = await keyInUse();
      expect(used === TYPED_KEY, `the settings file's key is ${used}`);
      console.log(`     "${TYPED_KEY}" activated: the settings file's key after the stop is ${used}`);

      page = await appPage('/security');
      const before = countOf(await board(), DECODE_FAILED);
      await field(page, NEW_HASH).click();
      await page.keyboard.type('xyz');
      await button(page, ACTIVATE).click({ force: true });
      let messages;
      await until(async () => countOf(messages = await board(), DECODE_FAILED) > before, 10000,
        () => 'no refusal on the board: ' + JSON.stringify(messages));
      await page.waitForTimeout(1000);
      const kept = await field(page, NEW_HASH).inputValue();
      expect(kept === 'xyz', `the field holds "${kept}" after the refusal`);
      await page.screenshot({ path: path.join(artefacts, 'key_xyz_refused.png') });
      await secretsHidden('after the refusal');
      const still = await keyInUse();
      expect(still === TYPED_KEY, `after "xyz" the settings file's key is ${still}`);
      console.log(`     "xyz": "${DECODE_FAILED}" on the board, the field keeps "${kept}", the key stays ${still}`);
    },
  },
  {
    name: '2 one password gives one key: "Password to hash" in the application and in the legacy overview ' +
      'give the key of the encoder\'s derivation',
    needs: ['update', 'json'],
    async run() {
      // The application.
      const page = await appPage('/security');
      const shown = (messages) => countOf(messages, 'New stream key: ' + PASSWORD_KEY);
      const before = await board();
      const from = record.sent.length;
      await field(page, PASSWORD).click();
      await page.keyboard.type(PASSWORD_TEXT);
      await button(page, TO_HASH).click({ force: true });
      let messages;
      await until(async () => countOf(messages = await board(), 'New stream key') > countOf(before, 'New stream key'), 15000,
        'no key from the application');
      expect(shown(messages) === shown(before) + 1, 'the application\'s key on the board: ' + keysOn(messages));
      expect(String(valuesSent(record.sent.slice(from).map((s) => s.text), PASSWORD)) === PASSWORD_TEXT,
        'the page sent ' + JSON.stringify(valuesSent(record.sent.slice(from).map((s) => s.text), PASSWORD)));
      const appKey = await keyInUse();
      // The legacy overview, on the program started again.
      const legacy = await openLegacyGroup(browser, base, `#string_${PASSWORD}`, SECURITY_GROUP);
      try {
        const { right, requests } = legacy;
        const input = right().locator(`#string_${PASSWORD}`);
        // Masked on screen as in the application; the text goes as typed.
        for (const id of [STREAM_KEY, PASSWORD, NEW_HASH]) {
          const type = await right().locator(`#string_${id}`).getAttribute('type');
          expect(type === 'password', `the legacy field ${id} is of type ${type}, not password`);
        }
        const legacyBefore = await board();
        await input.click();
        await input.fill(PASSWORD_TEXT);
        // The legacy page sends the password when the field is left; the
        // server makes the button available once it has it.
        await input.press('Tab');
        await until(async () => !(await right().locator(`#button_${TO_HASH}_M`).getAttribute('src')).includes('disabled'),
          10000, 'the legacy button "Password to hash" stays greyed');
        await right().locator('.box-text-button', { hasText: 'Password to hash' }).click();
        let after;
        await until(async () => countOf(after = await board(), 'New stream key') > countOf(legacyBefore, 'New stream key'),
          15000, 'no key from the legacy overview');
        expect(String(valuesSent(requests, PASSWORD)) === PASSWORD_TEXT, 'the legacy page sent ' + valuesSent(requests, PASSWORD));
        expect(shown(after) === shown(legacyBefore) + 1, 'the legacy overview\'s key on the board: ' + keysOn(after));
        await legacy.page.screenshot({ path: path.join(artefacts, 'key_legacy_password.png') });
      } finally {
        await legacy.context.close();
      }
      await secretsHidden('after the passwords');
      const legacyKey = await keyInUse();
      expect(appKey === PASSWORD_KEY && legacyKey === PASSWORD_KEY,
        `"${PASSWORD_TEXT}": the application made ${appKey}, the legacy overview ${legacyKey}, the derivation gives ${PASSWORD_KEY}`);
      console.log(`     "${PASSWORD_TEXT}": application ${appKey}, legacy overview ${legacyKey} (the derivation: ${PASSWORD_KEY})`);
    },
  },
  {
    name: '3 a key another client left in "New hash" (the JSON API, a second page leaving the field) is not ' +
      'activated by a press of "Activate hash" in a view that did not type it: the key stays and the board says ' +
      'what to type first; a key typed in the view and activated is confirmed on the board, without the key; ' +
      'the same for a password left in "Password"',
    needs: ['update', 'json'],
    async run() {
      const LEFT_KEY = 'aaaabbbbccccddddaaaabbbbccccdddd';
      const OWN_KEY = 'fedcba9876543210fedcba9876543210';
      const LEFT_PASSWORD = 'left-by-another-9';
      // The key in use to begin with: one typed and activated here.
      let page = await appPage('/security');
      await field(page, NEW_HASH).click();
      await page.keyboard.type(TYPED_KEY);
      await button(page, ACTIVATE).click({ force: true });
      await until(async () => (await field(page, NEW_HASH).inputValue()) === '', 10000, 'the typed key stays in its field');
      expect((await keyInUse()) === TYPED_KEY, 'the typed key is not in use');
      const leavers = [
        ['the JSON API', NEW_HASH, LEFT_KEY, async () => { await json([], { [NEW_HASH]: LEFT_KEY }); }],
        ['a second page', NEW_HASH, LEFT_KEY, async () => {
          const other = await openPage(browser);
          // Its requests and answers over the WebSocket, in order.
          const frames = [];
          other.page.on('websocket', (ws) => {
            ws.on('framesent', (f) => frames.push(String(f.payload)));
            ws.on('framereceived', () => frames.push(null));
          });
          try {
            await openAppPage(other.page, base + '/security');
            await field(other.page, NEW_HASH).click();
            await other.page.keyboard.type(LEFT_KEY);
            // Left for another field: committed, and answered.
            await field(other.page, PASSWORD).click();
            await until(() => {
              const k = frames.findIndex((f) => f !== null && valuesSent([f], NEW_HASH).length > 0);
              return k >= 0 && frames.slice(k + 1).includes(null);
            }, 10000, 'the second page did not commit the key');
          } finally {
            await other.context.close();
          }
        }],
        ['the JSON API', PASSWORD, LEFT_PASSWORD, async () => { await json([], { [PASSWORD]: LEFT_PASSWORD }); }],
      ];
      for (const [who, id, text, leave] of leavers) {
        page = await appPage('/security');
        const before = await board();
        await leave();
        const from = record.sent.length;
        const press = id === NEW_HASH ? ACTIVATE : TO_HASH;
        await button(page, press).click({ force: true });
        let messages;
        let told = [];
        await until(async () => {
          messages = await board();
          told = told.concat(await page.locator('.kv-toasts .toast-body').allTextContents());
          return Object.keys(messages).some((t) => !(t in before) || messages[t] > before[t]) || told.length > 0;
        }, 10000, () => `${who}: the press of ${press} says nothing: ${JSON.stringify(messages)}`);
        const said = [...Object.keys(messages).filter((t) => !(t in before) || messages[t] > before[t]), ...told];
        expect(!said.some((t) => t.includes(text) || /New stream key/.test(t)), `${who}: ${JSON.stringify(said)}`);
        expect(String(valuesSent(record.sent.slice(from).map((s) => s.text), id)) === '',
          `${who}: the page sent a value of ${id}`);
        const key = await keyInUse();
        expect(key === TYPED_KEY, `${who} left "${text}" in ${id}: after the press the key is ${key}`);
        console.log(`     "${text}" left in ${id} by ${who}, ${press} pressed elsewhere: the key stays ${key}; ` +
          `said: ${said.join(' / ')}`);
      }
      // Typed in the view and activated: confirmed on the board without the key.
      page = await appPage('/security');
      const before = await board();
      await field(page, NEW_HASH).click();
      await page.keyboard.type(OWN_KEY);
      await button(page, ACTIVATE).click({ force: true });
      // The press's own words: its answer to the page, then the board's
      // confirmation (another message, a sound card's failure, says nothing
      // of the press).
      let told = [];
      await until(async () => (told = await page.locator('.kv-toasts .toast-body').allTextContents())
        .some((t) => t.includes(ACTIVATED)), 10000, () => 'the press is not answered on the page: ' + JSON.stringify(told));
      let messages;
      await until(async () => countOf(messages = await board(), BOARD_ACTIVATED) > countOf(before, BOARD_ACTIVATED),
        10000, () => 'no confirmation on the board: ' + JSON.stringify(messages));
      const said = Object.keys(messages).filter((t) => !(t in before) || messages[t] > before[t]);
      expect(!said.some((t) => /[0-9a-f]{32}/.test(t)), 'the board shows a key: ' + JSON.stringify(said));
      await page.screenshot({ path: path.join(artefacts, 'key_activated_board.png') });
      const key = await keyInUse();
      expect(key === OWN_KEY, `the key typed and activated: the key is ${key}`);
      console.log(`     "${OWN_KEY}" typed and activated in the view: the key is ${key}; the board: ${said.join(' / ')}`);
    },
  },
];

await finishRun({
  checks, available, browser, server,
  consoleErrors: () => main.record.errors.filter((e) => !/favicon|Failed to load resource/.test(e)),
});
