// What the pages say is what happened, in headless chromium against a running
// build/kovalink:
// - a second "Delete row 2" clicked while the page's first is on its way (a
//   proxy holds the first on the WebSocket) removes nothing more, and the page says that its
//   own earlier delete removed that row, not that another client did;
// - "Activate hash" and "Password to hash" in the application: pressed with
//   their field empty, each says it did nothing and what to type first; a
//   key of the wrong length is told in the log as a warning (a slip of the
//   operator's input), not as critical; each press leaves one line in the
//   log, the key made from a password among them (without the key).
// Usage: node words_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import {
  expect, finishRun, launch, openAppPage, openPage, sectionField as field, serverRoutes, until,
} from './harness.mjs';
import { deletesRow, drawnRows, rowsAt, settled, shownNotices } from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';
const PASSWORD = 11284;
const TO_HASH = 11285;
const NEW_HASH = 11286;
const ACTIVATE = 11287;
const KEY = '00112233445566778899aabbccddeeff';
fs.mkdirSync(artefacts, { recursive: true });

const { rows, rowCount, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const browser = await launch();
const main = await openPage(browser);
const app = main.page;
const pageErrors = [];
const errors = () => [...main.record.errors, ...pageErrors]
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_CONNECTION|ERR_EMPTY_RESPONSE/.test(e));

// The program's log lines (its files, in order), and the lines written since
// `from` lines.
const logLines = () => server.logText().split('\n').filter((l) => l.trim() !== '');

const checks = [
  {
    name: '1 a second "Delete row 2" clicked while the page\'s first is on its way removes nothing more, and the page ' +
      'says its own earlier delete removed that row',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      await setRows([app], [A, B, C]);
      // Over the WebSocket, which has no request time-out: a slow machine
      // holding the first delete long shows no "Connection Lost" over the
      // rows, which would take the second click.
      const proxy = await startProxy(Number(port), { websocket: true });
      const view = await openPage(browser);
      const { page } = view;
      try {
        await openAppPage(page, `http://127.0.0.1:${proxy.port}/stream`);
        await settled(page, [A, B, C]);
        proxy.hold = deletesRow(2);
        const remove = page.locator('.kv-list-delete[aria-label="Delete row 2"]');
        await remove.click();
        await until(() => proxy.held.some((h) => h.frame), 10000, 'the delete did not reach the proxy on the WebSocket');
        // Row 2 still drawn as B, marked as moving: the second click.
        expect(String(await drawnRows(page)) === String([A, B, C]), `the page draws ${await drawnRows(page)}`);
        await remove.click();
        proxy.hold = null;
        proxy.passHeld();
        let said = [];
        await until(async () => {
          said = await shownNotices(page);
          return said.some((t) => t.includes('Delete row 2'));
        }, 10000, async () => `the page says ${JSON.stringify(said)}; the rows are ${await rows()}`);
        await settled(page, [A, C]);
        expect(String(await rows()) === String([A, C]), `the rows are ${await rows()}`);
        const told = said.filter((t) => t.includes('Delete row 2'));
        expect(told.length === 1 && told[0] === `${B} (row 2) is no longer in the list: this page's "Delete row 2" ` +
          'clicked before removed it, and this "Delete row 2", clicked while that one was on its way, applied ' +
          'nothing; the list shows the rows as they are now', `the page says ${JSON.stringify(said)}`);
        await page.screenshot({ path: path.join(artefacts, 'words_second_delete.png') });
        console.log(`     rows ${(await rows()).join(' | ')}; told: ${told[0]}`);
        pageErrors.push(...view.record.errors);
      } finally {
        await view.context.close();
        await proxy.close();
      }
      expect((await rowCount()) === 2, 'rows counted ' + (await rowCount()));
    },
  },
  {
    name: '2 "Activate hash" and "Password to hash" say what they did: pressed with the field empty, that they did ' +
      'nothing and what to type first; a key of the wrong length is a warning in the log, not critical; each ' +
      'press leaves one log line, the key derived from a password among them, without the key',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/security');
      const from = logLines().length;
      const button = (id) => app.locator(`main .kv-sections .kv-element[data-id="${id}"] button`);
      const toasts = () => app.locator('.kv-toasts .toast-body');
      // Presses one button (after typing `text` in its field, where given) and
      // waits for its words and its log line.
      const pressed = async (what, fieldId, text, id, says, logs) => {
        if (text !== null) {
          await field(app, fieldId).click();
          await field(app, fieldId).selectText();
          await app.keyboard.type(text);
        }
        const shown = await toasts().count();
        await button(id).click({ force: true });
        let words = [];
        await until(async () => {
          words = (await toasts().allInnerTexts()).map((t) => t.trim());
          return words.length > shown && words.some((t) => t.startsWith(says));
        }, 10000, () => `${what}: the page says ${JSON.stringify(words)}`);
        await until(() => logLines().slice(from).some((l) => l.includes(logs)), 10000,
          () => `${what}: no log line "${logs}": ${logLines().slice(from).join(' | ')}`);
        for (const close of await app.locator('.kv-toasts .close').all()) await close.click().catch(() => {});
        return words.find((t) => t.startsWith(says));
      };
      const presses = [
        ['"Activate hash", New hash empty', NEW_HASH, null, ACTIVATE,
          'Activate hash did nothing: New hash is empty. Type the key (32 hexadecimal digits) in New hash first',
          'Activate hash did nothing: New hash is empty.'],
        ['"Password to hash", New password empty', PASSWORD, null, TO_HASH,
          'Password to hash did nothing: New password is empty. Type the password in New password first',
          'Password to hash did nothing: New password is empty.'],
        ['"Activate hash", a key of the wrong length', NEW_HASH, '0123456789abcdef', ACTIVATE,
          'Activate hash did nothing: the text in New hash is no key.', 'Failed to decode stream protection key'],
        ['"Password to hash", a password', PASSWORD, 'words-pw-3', TO_HASH,
          'Password to hash: a new stream key was derived from the password',
          'A new stream key was derived from the password typed in New password'],
        ['"Activate hash", a key', NEW_HASH, KEY, ACTIVATE, 'Activate hash: the key typed in New hash is',
          'The stream key typed in New hash is'],
      ];
      const said = [];
      for (const [what, fieldId, text, id, says, logs] of presses) said.push(await pressed(what, fieldId, text, id, says, logs));
      await app.screenshot({ path: path.join(artefacts, 'words_key_presses.png') });
      // One line each, in order, and no other line of the keys; the wrong
      // key's a warning.
      const lines = logLines().slice(from).filter((l) => /hash|stream key|stream protection key|New password/i.test(l));
      const each = presses.map(([, , , , , logs]) => lines.filter((l) => l.includes(logs)).length);
      expect(lines.length === presses.length && String(each) === '1,1,1,1,1',
        `the log's lines of the presses: ${JSON.stringify(lines)}`);
      const wrong = lines.find((l) => l.includes('Failed to decode stream protection key'));
      expect(/\d\s+warning: Failed to decode/.test(wrong), `the wrong key is logged as ${JSON.stringify(wrong)}`);
      expect(!lines.some((l) => l.includes(KEY) || /[0-9a-f]{32}/.test(l)), `a key was logged: ${JSON.stringify(lines)}`);
      console.log(`     the page said: ${said.join(' / ')}`);
      console.log(`     the log: ${lines.map((l) => l.replace(/^\S+ \S+\s+/, '')).join(' / ')}`);
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors,
});
