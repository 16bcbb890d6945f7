// One text encoding end to end, against a running build/kovalink: "é€µ"
// typed in the web application (and on the legacy settings overview, whose
// one text field the application does not show) arrives unchanged in
// /json-1/, /objects.js, the legacy overview and the settings file, and again
// after a restart; every reply of a walk over the routes that declares a character
// set declares UTF-8, and every reply body is valid UTF-8 (JSON parses).
// Usage: node utf8_checks.mjs <kovalink> <home folder> <port> <artefact folder>
import fs from 'node:fs';
import path from 'node:path';
import { expect, fetchUnlessBusy, finishRun, launch, openPage, until, waitForBoot } from './harness.mjs';
import { Kovalink } from './server.mjs';

const [exe, home, port, artefacts] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const server = new Kovalink(exe, home, Number(port));
const NAME_ID = 6760; // the GPS NMEA device name: free text in the application
const LEGACY_TEXT_ID = 4121; // the allow-list: the one text field of the legacy overview
const WEB_GROUP = 10184; // the legacy group that shows it
const TYPED = 'é€µ';
const settingsFile = path.join(home, 'Kovalink_Encoder.ini');
fs.mkdirSync(artefacts, { recursive: true });

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

// The reply's content type and its text; text is null when the bytes are not
// UTF-8 (a picture, or a fault when the reply is text).
async function fetchText(route) {
  const r = await fetchUnlessBusy(base + route);
  const bytes = new Uint8Array(await r.arrayBuffer());
  let text = null;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    text = null;
  }
  return { status: r.status, type: r.headers.get('content-type') || '', text };
}

async function jsonValue(id) {
  const { text } = await fetchText('/json-1/' + encodeURIComponent(JSON.stringify({ [id]: {} })));
  const answer = JSON.parse(text);
  return answer[id] ? answer[id].value : undefined;
}

// A GUI index of a new session and the legacy groups its menu frame links.
async function legacySession() {
  const { text } = await fetchText('/st');
  const gui = (text.match(/left\/\?(\d+)/) || [])[1];
  expect(gui, 'no GUI index in /st: ' + text.slice(0, 200));
  const menu = (await fetchText(`/left/?${gui}`)).text;
  const groups = [...new Set([...menu.matchAll(/\/right\/(\d+)/g)].map((m) => m[1]))];
  return { gui, groups, menu };
}

// The object-model script declares both elements with the text.
const scriptHolds = (script) => [NAME_ID, LEGACY_TEXT_ID]
  .every((id) => script.split('\n').some((line) => line.includes(`(${id},`) && line.includes(TYPED)));

// Every legacy overview page of a session, joined.
async function legacyOverviews() {
  const { gui, groups } = await legacySession();
  let all = '';
  for (const g of groups) all += (await fetchText(`/right/${g},0?${gui}`)).text;
  return all;
}

await server.start();
const browser = await launch();

const left = (view) => view.page.frame({ name: 'left' });
const right = (view) => view.page.frame({ name: 'right' });

// The legacy overview of the web interface group in a browser: its text
// field of the allow-list.
async function legacyWebGroup() {
  const view = await openPage(browser);
  await view.page.goto(base + '/st');
  await until(() => left(view) && right(view), 5000, 'no left and right frames');
  await left(view).locator(`a[href^="../left/${WEB_GROUP}?"]`).click();
  const field = right(view).locator(`#string_${LEGACY_TEXT_ID}`);
  await field.waitFor({ state: 'attached', timeout: 10000 });
  return { view, field };
}

const checks = [
  {
    name: '1 "é€µ" typed in the application and on the legacy overview reaches /json-1/, /objects.js, the overview page and the settings file',
    async run() {
      const { page, record } = await openPage(browser);
      await page.goto(base + '/gps');
      await waitForBoot(page);
      const input = page.locator(`.kv-element[data-id="${NAME_ID}"] input`);
      await input.waitFor({ state: 'visible' });
      await until(async () => !(await input.isDisabled()), 5000, 'the name field stays disabled');
      await input.fill(TYPED);
      await input.press('Enter');
      await until(async () => (await jsonValue(NAME_ID)) === TYPED, 5000,
        '/json-1/ answers ' + JSON.stringify(await jsonValue(NAME_ID)));
      await page.screenshot({ path: path.join(artefacts, 'utf8_gps.png') });
      expect(record.errors.length === 0, 'console errors: ' + record.errors.join(' | '));

      // The legacy overview's own text field (the application has none that
      // the overview shows too).
      const { view, field } = await legacyWebGroup();
      await field.fill(TYPED);
      await field.evaluate((e) => e.dispatchEvent(new Event('change')));
      await until(async () => (await jsonValue(LEGACY_TEXT_ID)) === TYPED, 5000,
        '/json-1/ answers ' + JSON.stringify(await jsonValue(LEGACY_TEXT_ID)));
      await view.context.close();

      const script = await fetchText('/objects.js');
      expect(/charset=utf-8/i.test(script.type), '/objects.js declares ' + script.type);
      expect(scriptHolds(script.text), '/objects.js does not hold both texts');
      const overview = await legacyOverviews();
      expect(overview.includes(`WidgetString(${LEGACY_TEXT_ID}, '${TYPED}')`), 'the legacy overview does not hold the text');
      const status = await server.stop();
      expect(status === 0, 'exit status ' + status);
      const saved = fs.readFileSync(settingsFile);
      for (const line of [`Orbeck Kovalink GPS NMEA device name=${TYPED}\r\n`, `Whitelist=${TYPED}\r\n`]) {
        expect(saved.includes(Buffer.from(line, 'utf8')), `settings file without ${JSON.stringify(line)}: ` +
          saved.toString('latin1').split('\n').filter((l) => /device name|Whitelist/.test(l)).join(' | '));
      }
    },
  },
  {
    name: '2 after a restart: the same texts in /json-1/, /objects.js, the legacy overview and the application',
    async run() {
      if (server.child && server.child.exitCode === null) await server.stop();
      await server.start();
      for (const id of [NAME_ID, LEGACY_TEXT_ID]) {
        expect((await jsonValue(id)) === TYPED, `/json-1/ after the restart: ${id} ` + JSON.stringify(await jsonValue(id)));
      }
      expect(scriptHolds((await fetchText('/objects.js')).text), '/objects.js after the restart');
      expect((await legacyOverviews()).includes(`WidgetString(${LEGACY_TEXT_ID}, '${TYPED}')`),
        'legacy overview after the restart');
      const { field } = await legacyWebGroup();
      expect((await field.inputValue()) === TYPED, 'the overview field shows ' + (await field.inputValue()));
      const { page } = await openPage(browser);
      await page.goto(base + '/gps');
      await waitForBoot(page);
      const input = page.locator(`.kv-element[data-id="${NAME_ID}"] input`);
      await until(async () => (await input.inputValue()) === TYPED, 5000, 'the field shows ' + (await input.inputValue()));
    },
  },
  {
    name: '3 every route: a declared character set is UTF-8, every text body is valid UTF-8, JSON parses',
    async run() {
      const { gui, groups } = await legacySession();
      const index = (await fetchText('/')).text;
      const assets = [...index.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1]);
      const logs = [...(await fetchText('/log/')).text.matchAll(/href="(\/log\/[^"]+)"/g)].map((m) => m[1]);
      const routes = [
        '/', '/index.html', '/modern/', '/objects.js', `/objects.js?${gui}`, '/st', `/left/?${gui}`, `/empty/?${gui}`,
        ...groups.map((g) => `/right/${g},0?${gui}`), '/right/99999,0?1', '/json-1/', '/json-1/{{',
        '/json-1/' + encodeURIComponent(`{"${NAME_ID}":{},"${LEGACY_TEXT_ID}":{},"458":{},"11086":{}}`), '/log/', ...logs,
        '/image/orbeck.js', '/image/main.js', '/files/AboutKovalinkEncoder.html', '/no/such/page', '/html/x.html',
        ...assets,
      ];
      let declared = 0;
      for (const route of [...new Set(routes)]) {
        const { type, text } = await fetchText(route);
        const charset = (type.match(/charset=([^;\s]+)/i) || [])[1];
        if (charset) {
          expect(charset.toUpperCase() === 'UTF-8', `${route} declares ${type}`);
          declared++;
        }
        expect(text !== null || !/^text\/|javascript|json/.test(type), `${route} (${type}) is not valid UTF-8`);
        if (type.startsWith('application/json')) JSON.parse(text);
      }
      console.log(`     ${routes.length} routes walked, ${declared} declare UTF-8`);
      expect(declared >= 10, `only ${declared} routes declare a character set`);
    },
  },
];

await finishRun({ checks, available: {}, browser, server });
