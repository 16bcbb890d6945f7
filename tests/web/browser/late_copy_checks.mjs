// A late copy never beats a newer change from another page, and the pages'
// small truths, in headless chromium against a running build/kovalink (rows
// A, B, C; the legacy overview behind an HTTP proxy on loopback that passes
// no WebSocket and holds its write):
//  1. the legacy overview's port for row 2 held on its way while the
//     application writes a newer port there, then let go: nothing of it
//     applied, the newer port stays on the server and in both pages; the
//     legacy page says what stays in place and why, its mark under the
//     field is readable whole and its notice covers no heading;
//  2. the same held past the legacy page's time-out: its own resend arrives
//     first and is refused, and the held copy let go after it applies
//     nothing either;
//  3. Escape in a legacy overview field puts the value in place back:
//     nothing sent, nothing marked;
//  4. "Password to hash" is drawn as it acts: greyed with nothing typed in
//     "New password", usable while a password typed there waits, and a
//     click then makes the key.
// Usage: node late_copy_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
  expect, finishRun, launch, openAppPage, openLegacyGroup, openPage, pageText, sectionField as field, serverRoutes,
  until,
} from './harness.mjs';
import { DESTINATION_GROUP, PORT, drawnRows, isUpdate, rowsAt, writesPort } from './rows_support.mjs';
import { startProxy } from './proxy.mjs';
import { Kovalink } from './server.mjs';

const codec = createRequire(import.meta.url)('../../../web/legacy/record_codec.js');

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const A = '127.0.0.1:47001';
const B = '127.0.0.2:47002';
const C = '127.0.0.3:47003';
const PASSWORD = 11284; // "New password"
const TO_HASH = 11285; // "Password to hash"
fs.mkdirSync(artefacts, { recursive: true });

const { rows, setRows } = rowsAt(base);

await server.start();
const available = await serverRoutes(base);
const proxy = await startProxy(Number(port));
const browser = await launch();
const application = await openPage(browser);
const app = application.page;
const views = [application];
const errors = () => views.flatMap((v) => v.record.errors)
  .filter((e) => !/favicon|Failed to load resource|WebSocket connection|ERR_EMPTY_RESPONSE|ERR_CONNECTION/.test(e));

// A legacy frame's notices, and a field's value, mark and the words under it.
const notices = (frame) => frame.evaluate(() => Array.from(document.querySelectorAll('body > div'))
  .filter((d) => d.style.position === 'fixed').map((d) => d.textContent.trim())).catch(() => []);
const fieldState = (frame, id) => frame.evaluate((i) => {
  const f = document.getElementById(`slider_${i}`);
  const reason = document.getElementById(`dec_error_${i}`);
  return f ? { value: f.value, marked: f.style.outline !== '', reason: reason ? reason.textContent : '' } : null;
}, id).catch(() => null);

// Whether a legacy page has drawn the rows from an answer of the server's.
const drewRows = (frame) => frame.evaluate(() => !!window.orbeckClient && window.orbeckClient.firstDone &&
  window.orbeckClient.drawn !== 0).catch(() => false);

// What of the words under a field and of the Destinations heading another
// thing covers: for each, the points of it (a grid over its box) where the
// topmost element is not it or inside it.
const covered = (frame, id) => frame.evaluate((i) => {
  const hidden = (el) => {
    if (!el) return ['(missing)'];
    const r = el.getBoundingClientRect();
    const out = [];
    for (const fx of [0.05, 0.5, 0.95]) {
      for (const fy of [0.15, 0.5, 0.85]) {
        const x = r.left + fx * r.width;
        const y = r.top + fy * r.height;
        const top = document.elementFromPoint(x, y);
        if (!top || !(top === el || el.contains(top))) out.push(`${Math.round(x)},${Math.round(y)}`);
      }
    }
    return out;
  };
  const heading = Array.from(document.querySelectorAll('div.hr-heading')).find((d) => d.textContent.trim() === 'Destinations');
  if (heading) heading.scrollIntoView({ block: 'nearest' });
  const mark = document.getElementById(`dec_error_${i}`);
  return { mark: hidden(mark), heading: hidden(heading) };
}, id);

// The legacy overview's port for row 2 written while the proxy holds it;
// the application writes a newer one; the held copy goes (at once, or
// after the page's own resend once its time-out ran out).
async function lateCopy(pastTimeOut) {
  await openAppPage(app, base + '/stream');
  await setRows([app], [A, B, C]);
  const legacy = await openLegacyGroup(browser, `http://127.0.0.1:${proxy.port}`, `#slider_${PORT + 1}`,
    DESTINATION_GROUP);
  views.push(legacy);
  const { right } = legacy;
  const input = () => right().locator(`#slider_${PORT + 1}`);
  try {
    await until(async () => (await fieldState(right(), PORT + 1) || {}).value === '47002' && await drewRows(right()),
      10000, 'the overview does not show row 2');
    // Only the first copy of the port's request waits.
    let first = true;
    proxy.hold = (p) => {
      if (!(first && isUpdate(p) && writesPort(2, '47012')(p))) return false;
      first = false;
      return true;
    };
    await input().click();
    await input().selectText();
    await legacy.page.keyboard.type('47012');
    await legacy.page.keyboard.press('Tab');
    await until(() => proxy.held.length > 0, 10000, 'the port did not reach the proxy');
    // Another page's newer port, applied and drawn meanwhile.
    const appPort = field(app, PORT + 1);
    await appPort.click();
    await appPort.selectText();
    await app.keyboard.type('47022');
    await app.keyboard.press('Enter');
    const newer = [A, '127.0.0.2:47022', C];
    await until(async () => String(await rows()) === String(newer), 10000, async () => `the rows are ${await rows()}`);
    const copies = () => proxy.answers.filter((a) => writesPort(2, '47012')(a.path));
    if (pastTimeOut) {
      // The page's own resend after its time-out: it reaches the server
      // first, and is answered.
      await until(() => copies().length > 0, 30000, 'the legacy page did not send its port again');
      expect(String(await rows()) === String(newer), `after the resend the rows are ${await rows()}`);
    }
    const resent = copies().length;
    proxy.hold = null;
    const [held] = proxy.passHeld();
    expect(!!held, 'no copy was held');
    await until(() => copies().length > resent, 10000, 'the held copy was not answered');
    // The late page says what stays in place and why, in a notice and under the field.
    let said = [];
    let state = null;
    await until(async () => {
      said = await notices(right());
      state = await fieldState(right(), PORT + 1);
      return said.some((t) => t.includes('"47012" for the port of row 2 was not applied')) && !!state &&
        state.reason === codec.newerMark('47022');
    }, 10000, () => `the late page says ${JSON.stringify(said)}; its row 2: ${JSON.stringify(state)}`);
    const told = said.find((t) => t.includes('"47012" for the port of row 2'));
    expect(told === codec.newerText('the port of row 2', '47012', '47022'), `the late page says "${told}"`);
    await until(async () => (await fieldState(right(), PORT + 1)).value === '47022', 10000,
      async () => `the late page's row 2 shows ${JSON.stringify(await fieldState(right(), PORT + 1))}`);
    expect(String(await rows()) === String(newer), `the rows are ${await rows()}`);
    expect(String(await drawnRows(app)) === String(newer), `the application draws ${await drawnRows(app)}`);
    expect(copies().every((a) => a.status === 200), `the copies were answered ${copies().map((a) => a.status)}`);
    // The mark under the field is readable whole, and the notice covers no
    // heading.
    const hidden = await covered(right(), PORT + 1);
    await legacy.page.screenshot({ path: path.join(artefacts, `late_copy${pastTimeOut ? '_past_time_out' : ''}.png`) });
    expect(hidden.mark.length === 0, `the mark under row 2's port is covered at ${hidden.mark}`);
    expect(hidden.heading.length === 0, `the Destinations heading is covered at ${hidden.heading}`);
    console.log(`     ${copies().length} cop${copies().length === 1 ? 'y' : 'ies'} answered; the late page says: ${told}`);
  } finally {
    proxy.hold = null;
    proxy.passHeld();
    await legacy.context.close();
  }
}

const checks = [
  {
    name: '1 the legacy overview\'s port held on its way while the application writes a newer one there, then let ' +
      'go: nothing of it applied, the newer stays in both pages; the late page says what stays and why, its mark ' +
      'readable whole, its notice over no heading',
    needs: ['update', 'json'],
    run: () => lateCopy(false),
  },
  {
    name: '2 the same held past the legacy page\'s time-out: its own resend is refused, and the held copy let go ' +
      'after it applies nothing either',
    needs: ['update', 'json'],
    run: () => lateCopy(true),
  },
  {
    name: '3 Escape in a legacy overview field puts the value in place back: nothing sent, nothing marked',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/stream');
      await setRows([app], [A, B, C]);
      const legacy = await openLegacyGroup(browser, base, `#slider_${PORT + 1}`, DESTINATION_GROUP);
      views.push(legacy);
      const { right } = legacy;
      try {
        const input = right().locator(`#slider_${PORT + 1}`);
        await until(async () => (await fieldState(right(), PORT + 1) || {}).value === '47002', 10000,
          'the overview does not show row 2');
        await input.click();
        await legacy.page.keyboard.press('Home');
        await legacy.page.keyboard.type('9');
        expect((await input.inputValue()) === '947002', `row 2's port shows ${await input.inputValue()}`);
        const from = legacy.requests.length;
        await legacy.page.keyboard.press('Escape');
        const after = await fieldState(right(), PORT + 1);
        const focused = await input.evaluate((e) => e === document.activeElement);
        expect(after.value === '47002' && !after.marked && after.reason === '' && focused,
          `after Escape row 2's port is ${JSON.stringify(after)}, focused: ${focused}`);
        // Left, and polled past: nothing of the typed text goes.
        await legacy.page.keyboard.press('Tab');
        await until(() => legacy.requests.length > from + 2, 10000, 'the page stopped polling');
        const sent = legacy.requests.slice(from).filter((p) => new RegExp(`/${PORT + 1},0,0,0,[01],0,`).test(p));
        expect(sent.length === 0, `Escape then Tab sent ${sent}`);
        expect(String(await rows()) === String([A, B, C]), `the rows are ${await rows()}`);
        const left = await fieldState(right(), PORT + 1);
        expect(left.value === '47002' && left.reason === '', `row 2's port is ${JSON.stringify(left)} once left`);
      } finally {
        await legacy.context.close();
      }
    },
  },
  {
    name: '4 "Password to hash" is drawn as it acts: greyed with "New password" empty, usable while a password ' +
      'typed there waits (Escape greys it again), and a click then makes the key',
    needs: ['update', 'json'],
    async run() {
      await openAppPage(app, base + '/security');
      const password = field(app, PASSWORD);
      const button = app.locator(`main .kv-sections .kv-element[data-id="${TO_HASH}"] button`);
      await password.waitFor({ state: 'visible' });
      const looks = () => button.evaluate((b) => ({
        grey: b.classList.contains('disabled'), ariaDisabled: b.getAttribute('aria-disabled'),
        colour: getComputedStyle(b).opacity,
      }));
      const before = await looks();
      expect(before.grey && before.ariaDisabled === 'true', `with nothing typed the button looks ${JSON.stringify(before)}`);
      await password.click();
      await app.keyboard.type('studio-words');
      const typed = await looks();
      await app.screenshot({ path: path.join(artefacts, 'late_copy_password_typed.png') });
      expect(!typed.grey && typed.ariaDisabled === null, `a password typed, the button looks ${JSON.stringify(typed)}`);
      await app.keyboard.press('Escape');
      const dropped = await looks();
      expect(dropped.grey && dropped.ariaDisabled === 'true', `the password dropped, the button looks ${JSON.stringify(dropped)}`);
      await app.keyboard.type('studio-words');
      await button.click();
      const done = app.locator('.kv-toasts .toast-body', { hasText: 'Password to hash: a new stream key was derived' });
      await until(async () => (await done.count()) > 0, 10000, async () => `no key made: the page shows ${await pageText(app)}`);
    },
  },
];

await finishRun({
  checks, available, browser, server, consoleErrors: errors, closing: [proxy],
});
