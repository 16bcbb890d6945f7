// The legacy overview page's client script: its request and reply records
// against golden words, and its update exchange with the running program
// (port in KOVALINK_PORT) through a stand-in page: the values the program
// reports reach the page's update functions, and a switch the operator flips
// is written into the program's settings.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const orbeck = createRequire(import.meta.url)(path.join(root, 'web/legacy/orbeck.js'));
const codec = createRequire(import.meta.url)(path.join(root, 'web/legacy/record_codec.js'));
const WORDS = codec.KEPT_WORDS;
const port = Number(process.env.KOVALINK_PORT);
const { T } = orbeck;

test('operator changes become the values of an update record', () => {
  let sequence = 41;
  const next = () => ++sequence;
  const rows = [
    [T.BOOL_CHECK, 1, ',1'],
    [T.BOOL_SWITCH, 0, ',0'],
    [T.BOOL_CHECK, '1', ',1'],
    // Slider positions arrive percent-encoded and go out as a drag to the
    // position's single-precision bits (0.5 is 0x3F000000), step mode 0.
    [T.SLIDER, '0.5', ',1,1056964608,0'],
    [T.SLIDER, '1', ',1,1065353216,0'],
    [T.SLIDER, '1.7', ',1,1065353216,0'],
    [T.SLIDER, '-0.2', ',1,0,0'],
    // Number fields: percent-encoded text, bytes from the seventh value on.
    [T.DEC, '80%2080', ',0,56,48,32,56,48'],
    [T.HEX, 'FF', ',0,70,70'],
    // Texts as typed, UTF-8.
    [T.STRING, 'a b%', ',0,97,32,98,37'],
    [T.STRING, '\u00b5', ',0,194,181'],
    [T.STRING, '', ',0,'],
    // Option values in two 16-bit halves, the not-detected entry included.
    [T.ENUM, '320', ',320,0'],
    [T.ENUM, '70000', ',4464,1'],
    [T.ENUM, '-9999', ',55537,65535'],
    [T.BUTTON, 0, ',42'],
    [T.BUTTON, 0, ',43'],
    [T.HEADER, 1, null],
    [undefined, 1, null],
  ];
  for (const [type, value, values] of rows) assert.equal(orbeck.writeValues(type, value, next), values, `${type} ${value}`);
  assert.equal(orbeck.buildRequest(7, [
    { id: 457, forced: true, values: ',1' }, { id: 525, width: 0, height: 0, forced: false },
    { id: 11040, width: 200, height: 72, forced: true }]),
  'update7/457,0,0,0,1,1/525,0,0,0,0/11040,0,200,72,1/');
  assert.equal(orbeck.buildRequest(-1, []), 'update-1/');
});

test('reply records decode word by word', () => {
  const words = [
    // A switch: type 11, 5 payload words + the end word.
    11, 6, 457, 0, 0, 0, 1, 3, 1, 9999,
    // A slider: 458, 10,000 steps at 5,000, preset 2,500, text "-3 dB" and edit text "-3".
    10, 12 + 3 + 1 + 1, 458, 0, 0, 0, 1, 1, 10000, 0, 5000, 0, 2500, 0,
    5, 0x2d33, 0x2064, 0x4200, 2, 0x2d33, 9999,
    // An option list: enabled, flags, value -9999 in two halves.
    15, 5, 4016, 0, 1, 3, 55537, 65535, 9999,
    // A record whose length word is wrong is skipped by its length...
    13, 4, 525, 0, 1, 1, 1, 7777,
    // ...and the next one still reads: a number field "8080".
    13, 7, 525, 0, 0, 0, 1, 3, 0x3830, 0x3830, 9999,
    // A one-channel meter of range 40: main 0.1 (-20 dB) is word 8192, no
    // extra, overlay or median (0xFFFF), colour 3, no error text.
    5, 13, 11040, 0, 200, 72, 1, 1, 40, 1, 8192, 0xffff, 0xffff, 0xffff, 3, 0, 9999,
    // A two-channel meter: gate mode, channel 2 overflowing.
    6, 18, 11041, 0, 100, 20, 1, 1, 20, 0, 16384, 4096, 0, 0, 0xffff, 0xffff, 8192, 8192, 1, 0, 1, 9999,
    // A text with the micro sign as its single byte and a header's flags.
    14, 6, 4121, 0, 0, 0, 1, 3, 0xb573, 9999,
    25, 3, 10051, 0, 1, 1, 9999,
  ];
  const r = orbeck.decodeReply(words);
  assert.deepEqual(r.map((x) => x.id), [457, 458, 4016, 525, 11040, 11041, 4121, 10051]);
  assert.deepEqual([r[0].type, r[0].enabled, r[0].active, r[0].editable, r[0].value], [11, 1, true, true, 1]);
  assert.deepEqual([r[1].count, r[1].position, r[1].preset, r[1].relative, r[1].text, r[1].editText],
    [10000, 5000, 2500, 0.5, '-3 dB', '-3']);
  assert.deepEqual([r[2].enabled, r[2].editable, r[2].value], [1, true, -9999]);
  assert.deepEqual([r[3].text, r[3].enabled, r[3].editable], ['8080', 1, true]);
  assert.deepEqual(r[4].channels, [{ actual: 0.5, gray: -1, black: -1, median: -1, color: 3, overflow: 0 }]);
  assert.deepEqual([r[4].width, r[4].height, r[4].dbs, r[4].alignRight, r[4].error], [200, 72, 40, 1, '']);
  assert.equal(r[5].gateMode, 1);
  assert.deepEqual(r[5].channels.map((c) => [c.actual, c.gray, c.black, c.median, c.overflow]),
    [[1, 0, -1, 0.5, 0], [0.25, 0, -1, 0.5, 1]]);
  assert.equal(r[6].text, '\u00b5s');
  assert.deepEqual([r[7].type, r[7].enabled, r[7].active, r[7].editable], [25, 1, true, false]);
  // A reply body is little-endian words.
  assert.deepEqual(orbeck.replyWords(new Uint8Array([0x0f, 0x27, 0x01, 0x00]).buffer), [9999, 1]);
  assert.equal(orbeck.escapeHtml('<b>"x"&\''), '&lt;b&gt;&quot;x&quot;&amp;&#39;');
  assert.equal(orbeck.instancePrefix('/instance3/right/'), '/instance3/');
  assert.equal(orbeck.instancePrefix('/right/'), '/');
});

test('a meter record draws its bars at its levels', () => {
  const rects = [];
  const ctx = { fillRect: (...a) => rects.push([ctx.fillStyle, ...a.map((v) => Math.round(v))]), fillText() {} };
  const words = [5, 13, 11040, 0, 200, 20, 1, 1, 40, 0, 8192, 4096, 0xffff, 12288, 0xffff, 0, 9999];
  const [rec] = orbeck.decodeReply(words);
  orbeck.drawMeter(ctx, 200, 20, rec);
  assert.deepEqual(rects, [
    ['#15171c', 0, 0, 200, 20], // background
    ['#3ec46d', 0, 2, 100, 16], // level 0.5 of 200 pixels
    ['#b5bac6', 100, 2, 50, 16], // 0.25 stacked after it
    ['#ffffff', 149, 2, 2, 16], // median marker at 0.75
  ]);
  // Aligned right, the bar grows from the right end.
  rects.length = 0;
  orbeck.drawMeter(ctx, 200, 20, { ...rec, alignRight: 1 });
  assert.deepEqual(rects[1], ['#3ec46d', 100, 2, 100, 16]);
});

test('column views draw their bands row by row', () => {
  const rects = [];
  const ctx = { fillRect: (...a) => rects.push([ctx.fillStyle, ...a]) };
  // A spectrum record 2 columns wide and 10 high: column 0 rows 1..9, 2..8
  // and 3 down to the bottom; column 1 with nothing in its outer bands.
  const [mpx] = orbeck.decodeReply([2, 5 + 12, 77, 0, 2, 10, 1, 1, 1, 2, 3, 0, 8, 9, 5, 5, 6, 0, 5, 5, 9999]);
  assert.deepEqual(mpx.columns, [[1, 2, 3, 0, 8, 9], [5, 5, 6, 0, 5, 5]]);
  orbeck.drawColumns(ctx, 2, 10, mpx);
  const band = (k) => ['rgba(63,191,237,0.4)', 'rgba(63,191,237,0.7)', 'rgb(63,191,237)'][k];
  assert.deepEqual(rects, [
    ['#262626', 0, 0, 2, 10],
    [band(0), 0, 1, 1, 8], [band(1), 0, 2, 1, 6], [band(2), 0, 3, 1, 7],
    [band(2), 1, 6, 1, 4],
  ]);
  // A disabled view is one grey field.
  rects.length = 0;
  const [off] = orbeck.decodeReply([2, 5, 77, 0, 2, 10, 0, 1, 9999]);
  orbeck.drawColumns(ctx, 2, 10, off);
  assert.deepEqual(rects, [['#404647', 0, 0, 2, 10]]);
  // A scope record carrying columns from column 1 on, with its scroll.
  const [scope] = orbeck.decodeReply([1, 9 + 8, 78, 0, 2, 10, 1, 1, 0, 1, 1, 0, 2, 3, 4, 5, 6, 7, 0, 9, 9999]);
  assert.deepEqual([scope.fade, scope.scroll, scope.firstColumn, scope.columns[1]], [0, 1, 1, [2, 3, 4, 5, 6, 7, 0, 9]]);
});

test('replies the program wrote decode to the values it declared', async () => {
  // One forced record per widget type, captured from the program together
  // with its declarations (web/app/tools/capture_fixtures.mjs).
  const dir = path.join(root, 'web/app/test/fixtures');
  const fixtures = JSON.parse(fs.readFileSync(path.join(dir, 'fixtures.json'), 'utf8'));
  const seen = new Set();
  for (const f of fixtures) {
    const bytes = fs.readFileSync(path.join(dir, f.file));
    const records = orbeck.decodeReply(orbeck.replyWords(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)));
    assert.equal(records.length, 1, f.file);
    const r = records[0];
    const d = f.declared;
    assert.deepEqual([r.type, r.id, r.ok], [f.type, f.id, true], f.file);
    if (r.enabled !== undefined && d.enabled !== undefined) assert.equal(r.enabled, d.enabled ? 1 : 0, f.file);
    if (orbeck.T.SLIDER === r.type) {
      assert.equal(r.relative, d.value, f.file);
      assert.equal(r.text, d.text.value[0], f.file);
    } else if ([orbeck.T.BOOL_CHECK, orbeck.T.BOOL_SWITCH, orbeck.T.ENUM].includes(r.type)) {
      assert.equal(r.value, Number(d.value), f.file);
    } else if ([orbeck.T.DEC, orbeck.T.STRING, orbeck.T.LISTMANAGER].includes(r.type)) {
      assert.equal(r.text, String(d.value), f.file);
    }
    seen.add(r.type);
  }
  for (const type of [10, 11, 13, 14, 15, 16, 20, 25]) assert.ok(seen.has(type), 'a reply of type ' + type);
});

// ------------------------------------------------------------ real program

function fetchText(pathname) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: pathname }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(Buffer.concat(parts).toString('latin1')));
    }).on('error', reject);
  });
}

async function objectsScript(query) {
  const context = {};
  vm.createContext(context);
  vm.runInContext(await fetchText('/objects.js' + query), context);
  return context;
}

// XMLHttpRequest as the client uses it, over Node's HTTP client.
class LoopbackXhr {
  open(method, url) {
    this.method = method;
    this.url = url;
  }
  send() {
    const req = http.request({ host: '127.0.0.1', port, path: this.url, method: this.method,
      headers: { 'Content-Length': 0 } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const body = Buffer.concat(parts);
        this.status = res.statusCode;
        this.response = body.buffer.slice(body.byteOffset, body.byteOffset + body.length);
        this.onload();
      });
    });
    req.on('error', () => {
      this.status = 0;
      this.onerror();
    });
    req.end();
  }
}

// The overview page as the client sees it: the widgets' outer elements and
// the update functions, which record their calls.
function standInPage(ids, widgets) {
  const calls = [];
  const sent = [];
  const divs = ids.map((id) => ({ id: String(id), className: 'oldstyle' }));
  const window = { WIDGET: widgets, location: { pathname: '/right/' } };
  for (const name of ['update_old_slider', 'update_old_checkbox', 'update_old_button', 'update_old_enum',
    'update_old_string']) {
    window[name] = (...args) => calls.push([name, ...args]);
  }
  const document = {
    getElementsByTagName: (tag) => (tag === 'div' ? [{ id: 'x', className: 'box' }, ...divs] : []),
    getElementById: () => null,
    activeElement: null,
  };
  class Xhr extends LoopbackXhr {
    open(method, url) {
      sent.push(url);
      super.open(method, url);
    }
  }
  return { calls, sent, window, document, Xhr };
}

async function until(what, check, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('time-out waiting for ' + what);
}

test('the client runs the update exchange with the program', async () => {
  const page = await objectsScript('');
  const gui = parseInt(page.GUI_INDEX, 10);
  assert.ok(gui > 0, 'a session of its own');
  const pageNumber = parseInt(page.PAGE_NUMBER, 10);
  assert.ok(pageNumber > 0, 'a page of its own');
  const W = page.WIDGET;
  // A switch, a slider, a number field, a text, an option list, a button and a heading.
  const ids = [457, 458, 525, 4121, 4016, 11285, 10051];
  for (const id of ids) assert.ok(W[id], 'element ' + id + ' is declared');
  const p = standInPage(ids, W);
  const client = new orbeck.Client({
    document: p.document, window: p.window, XMLHttpRequest: p.Xhr,
    setTimeout, clearTimeout, guiIndex: () => gui, page: () => pageNumber,
  });
  try {
    client.start();
    const first = await until('the first reply', () => p.calls.length >= 6 && p.calls);
    // Led by the request's identity, the page and the answer it drew last
    // (the list's record, operation 4).
    const identity = new RegExp(`^(/update\\d+/)6998,0,0,0,0,4,[1-9]\\d*,${pageNumber},\\d+/`);
    assert.match(p.sent[0], identity);
    assert.equal(p.sent[0].replace(identity, '$1'), `/update${gui}/457,0,0,0,1/458,0,0,0,1/525,0,0,0,1/4121,0,0,0,1/4016,0,0,0,1/` +
      '11285,0,0,0,1/10051,0,0,0,1/');
    const call = (name, id) => first.find((c) => c[0] === name && c[1] === id);
    const on = (w) => (w.enabled ? 1 : 0);
    assert.deepEqual(call('update_old_checkbox', 457), ['update_old_checkbox', 457, on(W[457]), W[457].value ? 1 : 0]);
    assert.deepEqual(call('update_old_slider', 458),
      ['update_old_slider', 458, on(W[458]), orbeck.escapeHtml(W[458].text.value[0]), W[458].value]);
    assert.deepEqual(call('update_old_enum', 525), ['update_old_enum', 525, on(W[525]), String(W[525].value), false, false]);
    assert.equal(String(W[525].value), String(port));
    assert.deepEqual(call('update_old_string', 4121), ['update_old_string', 4121, on(W[4121]), W[4121].value]);
    assert.deepEqual(call('update_old_enum', 4016), ['update_old_enum', 4016, on(W[4016]), W[4016].value, false, false]);
    assert.deepEqual(call('update_old_button', 11285), ['update_old_button', 11285, 0]);
    // Later requests ask only for changes.
    await until('a second request', () => p.sent.length >= 2);
    assert.match(p.sent[1], identity);
    assert.equal(p.sent[1].replace(identity, '$1'), `/update${gui}/457,0,0,0,0/458,0,0,0,0/525,0,0,0,0/4121,0,0,0,0/4016,0,0,0,0/` +
      '11285,0,0,0,0/10051,0,0,0,0/');

    // The operator flips the switch: the write goes out, the program reports
    // the new value, and the settings hold it.
    const was = W[457].value ? 1 : 0;
    for (const value of [1 - was, was]) {
      const mark = p.calls.length;
      client.receive({ id: 457, value });
      await until('the switch reported as ' + value, () => p.calls.slice(mark).find((c) =>
        c[0] === 'update_old_checkbox' && c[1] === 457 && c[3] === value));
      assert.ok(p.sent.some((u) => u.includes(`/457,0,0,0,0,${value}/`)), 'the write went out');
      const now = await objectsScript('?-1');
      assert.equal(now.WIDGET[457].value ? 1 : 0, value, 'the settings hold ' + value);
    }
  } finally {
    client.stopped = true;
    await until('the last request to finish', () => !client.inFlight);
  }
});

// The rows are addressed by their place. A stand-in of the destinations'
// page: three rows' ports (4417..4419) and the list's count (6998), the
// page's update functions and live values, a session store that outlives a
// reload. scanned: false for a page not in whole yet (its load event, where
// the client scans its widgets, still to come).
function rowsPage(store = {}, ports = ['22501', '22502', '22503'], builtState = null, scanned = true) {
  const elements = {};
  const input = (id) => ({ id: `slider_${id}`, tagName: 'INPUT', value: '', style: {}, attrs: {},
    setAttribute(k, v) { this.attrs[k] = v; }, removeAttribute(k) { delete this.attrs[k]; }, blur() {} });
  for (let k = 0; k < 3; k++) {
    elements[`slider_${4417 + k}`] = Object.assign(input(4417 + k), { value: ports[k] || '8854' });
    elements[`dec_error_${4417 + k}`] = { textContent: '' };
  }
  elements['6998'] = { id: '6998', className: 'oldstyle', textContent: String(ports.length),
    getAttribute: (name) => (name === 'data-state' ? builtState : null) };
  const divs = [elements['6998'], ...[4417, 4418, 4419].map((id) => ({ id: String(id), className: 'oldstyle' }))];
  let reloads = 0;
  const replaced = [];
  const shown = [];
  const window = {
    WIDGET: { 6998: { type: T.LISTMANAGER }, 4417: { type: T.DEC }, 4418: { type: T.DEC }, 4419: { type: T.DEC } },
    v: { 4417: elements.slider_4417.value, 4418: elements.slider_4418.value, 4419: elements.slider_4419.value },
    location: { pathname: '/right/', reload: () => { reloads++; }, replace: (url) => { replaced.push(url); } },
    sessionStorage: {
      setItem: (k, v) => { store[k] = v; }, getItem: (k) => store[k] ?? null, removeItem: (k) => { delete store[k]; },
    },
    update_old_enum: (id, enabled, text) => { window.v[id] = text; elements[`slider_${id}`].value = text; },
    clck_dec: (id) => client.receive({ id, value: elements[`slider_${id}`].value }),
  };
  const document = {
    body: null, activeElement: null,
    getElementsByTagName: (tag) => (tag === 'div' ? divs
      : tag === 'input' ? Object.values(elements).filter((e) => e.tagName === 'INPUT') : []),
    getElementById: (id) => elements[id] || null,
  };
  const client = new orbeck.Client({
    document, window, setTimeout: (f) => f(), clearTimeout() {}, guiIndex: () => 9, page: () => 31,
  });
  client.notice = (text) => shown.push(text);
  client.schedule = () => {}; // the test makes the requests
  if (scanned) client.scan();
  const field = (id) => elements[`slider_${id}`];
  // The operator types into a port (focus, keys) and commits it.
  const type = (id, text) => { document.activeElement = field(id); client.focusIn(field(id)); field(id).value = text; client.input(field(id)); };
  const commit = (id) => { document.activeElement = null; client.receive({ id, value: field(id).value }); };
  const list = (count, state, flags = 3) => ({ type: T.LISTMANAGER, id: 6998, flags, enabled: 1, text: count, state });
  const port = (id, text, flags = 3) => ({ type: T.DEC, id, flags, enabled: 1, text });
  // The page's request, then the reply to it.
  const exchange = (...records) => {
    const req = client.request();
    client.firstDone = true;
    client.apply(records, req.number);
    return req.text;
  };
  return { client, field, type, commit, list, port, exchange, shown, store, reloads: () => reloads, replaced, document,
    elements };
}

test('a session unknown: a page away before renews at once, one renewed lately after a pause, one renewed twice ' +
  'lately says the session expired; otherwise the list\'s state tells a restart', () => {
  const now = Date.now();
  const cases = [
    { renewed: [], away: true, want: 'renew', waited: [] },
    { renewed: [now - 1000], away: true, want: 'renew', waited: [3000] },
    { renewed: [now - 2000, now - 1000], away: true, want: 'expired', waited: [] },
    { renewed: [now - 2000, now - 1000], away: false, want: 'expired', waited: [] },
    { renewed: [now - 40000, now - 35000], away: true, want: 'renew', waited: [] },
    { renewed: [], away: false, want: 'check', waited: [] },
  ];
  for (const c of cases) {
    const store = { kovalinkLegacyRenewals: JSON.stringify(c.renewed) };
    const p = rowsPage(store);
    p.exchange(p.list('3', 40));
    const did = [];
    const waited = [];
    p.client.env.setTimeout = (f, ms) => { waited.push(ms); f(); };
    p.client.renew = () => did.push('renew');
    p.client.comeback.checkRun = (id, drawn) => did.push(`check ${id} ${drawn}`);
    p.client.away = c.away;
    p.client.sessionUnknown({ number: p.client.requestNumber });
    const how = JSON.stringify(c);
    const want = c.want === 'expired' ? [] : c.want === 'check' ? ['check 6998 40'] : ['renew'];
    assert.deepEqual(did, want, how);
    assert.deepEqual(waited, c.waited, how);
    assert.deepEqual(p.shown, c.want === 'expired' ? [orbeck.SESSION_EXPIRED] : [], how);
    assert.equal(p.client.stopped, true, how);
    // A renewal is counted; those older than the window are let go.
    const recent = c.renewed.filter((t) => now - t < 30000).length;
    if (c.want === 'renew') assert.equal(JSON.parse(store.kovalinkLegacyRenewals).length, recent + 1, how);
  }
  assert.equal(orbeck.sameRun(40, 41), true);
  assert.equal(orbeck.sameRun(0xFFFFFFF0, 5), true);
  assert.equal(orbeck.sameRun(41, 40), false);
  assert.equal(orbeck.sameRun(40, 40 + (1 << 21)), false);
});

test('an answer only late says nothing of the server: the exchange is not marked away, and the list\'s state ' +
  'is asked for again; a refused connection marks it away', () => {
  const p = rowsPage();
  const sent = [];
  p.client.env.XMLHttpRequest = function () {
    const xhr = this;
    xhr.open = (method, url) => sent.push(url);
    xhr.send = () => { p.client.last = xhr; };
  };
  const waited = [];
  p.client.env.setTimeout = (f, ms) => { waited.push({ f, ms }); return 0; };
  for (const [how, away] of [['ontimeout', false], ['onerror', true]]) {
    p.client.away = false;
    p.client.inFlight = false;
    p.client.send();
    p.client.last.status = 0;
    p.client.last[how]();
    assert.equal(p.client.away, away, how);
  }
  // The run's check: a late answer is asked again, a refused one is away.
  p.client.away = false;
  sent.length = 0;
  waited.length = 0;
  p.client.refusedReq = { number: 1 };
  p.client.comeback.checkRun(6998, 40);
  p.client.last.status = 0;
  p.client.last.ontimeout();
  assert.equal(p.client.away, false);
  assert.equal(waited.length, 1);
  waited[0].f();
  assert.equal(sent.length, 2);
  assert.match(sent[1], /update-1\/6998,0,0,0,1\/$/);
  p.client.last.status = 0;
  p.client.last.onerror();
  assert.equal(p.client.away, true);
});

test('each request names its page and an identity of its own, counted from 1; one sent again after a lost answer ' +
  'names the same', () => {
  const p = rowsPage();
  const named = (t) => /^\/update9\/6998,0,0,0,0,4,([1-9]\d*),31,(\d+)\//.exec(t) || [];
  const identity = (t) => named(t)[1];
  const sent = [];
  p.client.env.XMLHttpRequest = function () {
    const xhr = this;
    xhr.open = (method, url) => sent.push(url);
    xhr.send = () => { p.client.lost = xhr; };
  };
  p.client.env.setTimeout = () => 0;
  p.client.send();
  p.client.lost.status = 0;
  p.client.lost.onerror();
  p.client.send();
  p.client.lost.status = 200;
  p.client.lost.response = new ArrayBuffer(0);
  p.client.lost.onload();
  p.client.send();
  assert.equal(sent.length, 3);
  assert.deepEqual(sent.map(identity), ['1', '1', '2'], sent.join(' '));
  // Each names the answer the page drew last: none before its first.
  assert.deepEqual(sent.map((t) => named(t)[2]), ['0', '0', '1'], sent.join(' '));
});

test('a row\'s write names the rows it was made on; a refused text stays in the field of its destination\'s row, ' +
  'the page names its row', () => {
  const p = rowsPage();
  p.exchange(p.list('3', 40), p.port(4418, '22502'));
  p.type(4418, '22507');
  p.type(4419, '22509');
  p.commit(4418);
  p.commit(4419);
  const text = p.client.request().text;
  // Led by the request's identity and the page (the list's record, operation 4), a new one each request.
  const identity = /^update9\/6998,0,0,0,0,4,([1-9]\d*),31,0\//;
  assert.equal(text.replace(identity, 'update9/'), 'update9/6998,0,0,0,0/4417,0,0,0,0/6998,0,0,0,0,3,40/' +
    '4418,0,0,0,0,0,50,50,53,48,55/4419,0,0,0,0,0,50,50,53,48,57/');

  // The server refused 4418 (it had been written on rows that moved since:
  // here, before the page had drawn them) and applied 4419.
  p.client.apply([p.list('3', 40), p.port(4418, '22502', 3 | 4), p.port(4419, '22509')], p.client.requestNumber);
  assert.deepEqual([p.field(4418).value, p.field(4418).style.outline !== '', p.field(4419).value], ['22507', true, '22509']);
  assert.equal(p.reloads(), 0);
  assert.ok(p.shown[0].startsWith('Row 2 was not changed: '), p.shown[0]);
  assert.ok(p.shown[0].endsWith(' "22507" typed in row 2 stays with the row without an address (port 22502), still ' +
    'row 2, in its field, marked: Enter sends it there, Escape drops it.'), p.shown[0]);
  // Enter sends it again, as made on the rows as drawn now; Escape would
  // have dropped it.
  p.client.keyDown(p.field(4418), 'Enter');
  assert.match(p.client.request().text, /\/6998,0,0,0,0,3,40\/4418,0,0,0,0,0,50,50,53,48,55\//);
  assert.equal(p.field(4418).style.outline, '');
});

test('a change the server refused as a late copy it no longer remembered is told, its row named; a second ' +
  'arrival and another page\'s flags say nothing', () => {
  const p = rowsPage();
  p.exchange(p.list('3', 40), p.port(4418, '22502'));
  for (const [flags, mine, told] of [[16, true, 0], [32, false, 0], [32, true, 1]]) {
    p.shown.length = 0;
    if (mine) {
      p.type(4418, '22508');
      p.commit(4418);
    }
    const req = p.client.request();
    p.client.apply([p.list('3', 40), p.port(4418, '22502', 3 | flags)], req.number);
    assert.equal(p.shown.length, told, `flags ${flags}, written by this page: ${mine}: ${JSON.stringify(p.shown)}`);
    if (told) {
      assert.equal(p.shown[0], 'A change of this page (row 2) was not applied: it reached the server after the server ' +
        'had stopped remembering it (a late copy), so nothing of it was applied. The page shows the values in place.');
    }
  }
});

test('a page the server no longer knows (flag 64) is loaded again in its session, at once or after a pause where ' +
  'one was taken lately; what was typed or sent comes back in its row, marked with why, and told truly; the third ' +
  'time within 30 s the page stops and says so', () => {
  const now = Date.now();
  for (const [renewed, waited] of [[[], []], [[now - 1000], [3000]], [[now - 2000, now - 1000], null]]) {
    const store = { kovalinkLegacyRenewals: JSON.stringify(renewed) };
    const p = rowsPage(store);
    const sent = [];
    p.client.env.XMLHttpRequest = function () {
      const xhr = this;
      xhr.open = (method, url) => sent.push(url);
      xhr.send = () => { p.client.last = xhr; };
    };
    const pauses = [];
    p.client.env.setTimeout = (f, ms) => { pauses.push(ms); f(); };
    p.exchange(p.list('3', 40), p.port(4418, '22502'));
    p.type(4418, '22507');
    p.commit(4418);
    p.type(4419, '225');
    p.client.inFlight = false;
    p.client.send();
    assert.match(sent[0], /\/4418,0,0,0,0,0,50,50,53,48,55\//);
    // The list "3" at state 40; the port "22502", flagged: the server does not know the page.
    const reply = [T.LISTMANAGER, 8, 6998, 0, 0, 0, 1, 3, 40, 0, 0x3300, 9999,
      T.DEC, 8, 4418, 0, 0, 0, 1, 3 | 64, 0x3232, 0x3530, 0x3200, 9999];
    p.client.last.status = 200;
    p.client.last.response = new Uint16Array(reply).buffer;
    p.client.last.onload();
    assert.equal(sent.length, 1, 'the page sent more');
    if (waited === null) {
      // Unknown again and again: no new page, and the page says why; what it
      // typed or sent goes with the tab, its fields marked, and it takes no
      // more text (the page loaded again puts it back: the next case).
      assert.deepEqual([p.replaced, pauses], [[], []]);
      assert.ok(p.shown.length === 1 && p.shown[0].startsWith(codec.PAGES_TAKEN + ' What was typed or sent and not ' +
        'applied is kept'), JSON.stringify(p.shown));
      assert.equal(p.client.stopped, true);
      const kept = JSON.parse(store.kovalinkKept);
      assert.deepEqual([kept.why, kept.texts.map((k) => [k.id, k.text, k.sent])],
        ['stopped', [[4419, '225', false], [4418, '22507', true]]]);
      assert.deepEqual(['dec_error_4418', 'dec_error_4419'].map((id) => p.document.getElementById(id).textContent),
        [codec.endedMark('stopped', false), codec.endedMark('stopped', true)]);
      assert.deepEqual([4417, 4418, 4419].map((id) => p.field(id).readOnly), [true, true, true]);
      assert.equal(p.client.holdsEdit(), false, 'the browser would ask before the page goes');
      continue;
    }
    assert.deepEqual(p.replaced, ['/right/?9'], 'the page is not loaded again in its session');
    assert.deepEqual(pauses, waited);
    assert.equal(p.client.holdsEdit(), false, 'the browser would ask before the page goes');
    assert.equal(JSON.parse(store.kovalinkLegacyRenewals).length, renewed.length + 1);
    const kept = JSON.parse(store.kovalinkKept);
    assert.equal(kept.why, 'page');
    assert.deepEqual(kept.texts.map((k) => [k.id, k.text, k.sent]), [[4419, '225', false], [4418, '22507', true]]);
    const early = JSON.parse(store.kovalinkEarlyNotice);
    assert.ok(early.path === '/right/' && early.text.startsWith(WORDS.page.lead), store.kovalinkEarlyNotice);
    // The page loaded again: the texts in their rows, marked with why; the
    // notice says it, never that they were not applied or that the program
    // started again.
    const r = openPage(rowsPage(store));
        assert.ok(r.shown[0].startsWith(WORDS.page.lead), r.shown[0]);
    assert.doesNotMatch(r.shown[0], /not applied|started again/);
    assert.deepEqual([r.field(4418).value, r.field(4419).value], ['22507', '225']);
    assert.deepEqual(['dec_error_4418', 'dec_error_4419'].map((id) => r.document.getElementById(id).textContent),
      [WORDS.page.mark, WORDS.page.typingMark]);
  }
});

// A rows page that ended (why: 'expired' or 'stopped') with one port sent
// (4418) and one still typed (4419), and the tab's store it kept them in.
function endedRowsPage(why) {
  const now = Date.now();
  const store = { kovalinkLegacyRenewals: JSON.stringify([now - 2000, now - 1000]) };
  const p = rowsPage(store);
  p.exchange(p.list('3', 40));
  p.type(4418, '22507');
  p.commit(4418);
  const req = p.client.request();
  p.type(4419, '225');
  if (why === 'expired') p.client.sessionUnknown(req);
  else p.client.pageUnknown(req);
  return { p, store };
}

// The page loaded again: its client started as the page starts it, sending nowhere.
function openPage(page) {
  page.client.start = orbeck.Client.prototype.start;
  page.client.send = () => {};
  page.client.start();
  return page;
}

// A page that ends (its session taken over: "Session expired"; pushed out
// again and again: "Page stopped") keeps what it typed and sent for the page
// loaded again, which puts each text back marked in its row with why; the
// ended page marks them at once and takes no text it would not send.
test('a page whose session expired or that stopped keeps the port it sent and the one still typed: marked at once, ' +
  'no more text taken, back marked in their rows once the page is loaded again', () => {
  for (const why of ['expired', 'stopped']) {
    const { p, store } = endedRowsPage(why);
    assert.equal(p.shown.length, 1, why);
    assert.ok(p.shown[0].startsWith(why === 'expired' ? orbeck.SESSION_EXPIRED : codec.PAGES_TAKEN), p.shown[0]);
    assert.match(p.shown[0], /comes back marked in its row when the page that shows its row is open again/);
    assert.deepEqual(['dec_error_4418', 'dec_error_4419'].map((id) => p.document.getElementById(id).textContent),
      [codec.endedMark(why, false), codec.endedMark(why, true)], why);
    assert.equal(p.field(4417).readOnly, true, why);
    // A text that reaches the ended page all the same is not taken.
    p.field(4417).value = '22599';
    p.commit(4417);
    assert.deepEqual([Object.keys(p.client.pending), p.client.holdsEdit()], [[], false], why);
    const kept = JSON.parse(store.kovalinkKept);
    assert.deepEqual([kept.why, kept.texts.map((k) => [k.id, k.text, k.sent])],
      [why, [[4419, '225', false], [4418, '22507', true]]]);
    // The operator loads the page again.
    const r = openPage(rowsPage(store));
    assert.ok(r.shown[0].startsWith(WORDS[why].lead), r.shown[0]);
    assert.deepEqual([r.field(4418).value, r.field(4419).value], ['22507', '225'], why);
    assert.deepEqual(['dec_error_4418', 'dec_error_4419'].map((id) => r.document.getElementById(id).textContent),
      [WORDS[why].mark, WORDS[why].typingMark], why);
    assert.equal(store.kovalinkKept, undefined, 'the texts left the tab');
  }
});

test('rows moved elsewhere build the page again; a field being typed in keeps its text, shows no other row\'s ' +
  'values and is marked until it is left and its write answered; the page built again keeps the refused text in ' +
  'the row of the destination it was typed for, never in the row that took its place', () => {
  const store = {};
  const p = rowsPage(store);
  p.exchange(p.list('3', 40));
  // Nothing typed: built again at once.
  p.exchange(p.list('2', 41, 3 | 8), p.port(4418, '22503'));
  assert.equal(p.reloads(), 1);

  const q = rowsPage(store);
  q.exchange(q.list('3', 40));
  q.type(4418, '225');
  // Another client deleted row 1: row 2's values are C's now, not shown.
  q.exchange(q.list('2', 41), q.port(4417, '22502'), q.port(4418, '22503'));
  assert.equal(q.reloads(), 0);
  assert.deepEqual([q.field(4417).value, q.field(4418).value], ['22501', '225']);
  assert.equal(q.document.getElementById('dec_error_4418').textContent, orbeck.ROWS_MOVED_WHILE_TYPED);
  q.type(4418, '22507');
  q.commit(4418);
  assert.equal(q.reloads(), 0);
  const text = q.client.request().text;
  assert.match(text, /\/6998,0,0,0,0,3,40\/4418,0,0,0,0,0,50,50,53,48,55\//);
  q.client.apply([q.list('2', 41, 3 | 8), q.port(4418, '22503', 3 | 4)], q.client.requestNumber);
  assert.equal(q.reloads(), 1);
  const kept = JSON.parse(store.kovalinkKept);
  assert.ok(kept.notice.startsWith('Row 2 was not changed: '), kept.notice);
  assert.deepEqual(kept.texts,
    [{ id: 4418, text: '22507', row: 1, meant: { address: '', port: '22502' }, why: 'rows', sent: true }]);

  // The page built again with the rows as they are (B is row 1, C row 2):
  // at once, the notice and the text in B's row, marked; C's field shows
  // C's port.
  const r = openPage(rowsPage(store, ['22502', '22503']));
    assert.equal(r.shown.length, 1);
  assert.ok(r.shown[0].startsWith('Row 2 was not changed: '));
  assert.ok(r.shown[0].endsWith(' "22507" typed in row 2 stays with the row without an address (port 22502), row 1 ' +
    `now, in its field, marked: Enter sends it there, Escape drops it; ${WORDS.rows.sent}.`), r.shown[0]);
  assert.deepEqual([r.field(4417).value, r.field(4417).style.outline !== ''], ['22507', true]);
  assert.deepEqual([r.field(4418).value, r.field(4418).style.outline || ''], ['22503', '']);
  assert.equal(r.document.getElementById('dec_error_4417').textContent, WORDS.rows.mark);
  // The first reply keeps it there.
  r.exchange(r.list('2', 41), r.port(4417, '22502'), r.port(4418, '22503'));
  assert.deepEqual([r.field(4417).value, r.field(4418).value], ['22507', '22503']);
  // Escape drops it: the live value shows.
  r.client.keyDown(r.field(4417), 'Escape');
  assert.deepEqual([r.field(4417).value, r.field(4417).style.outline], ['22502', '']);
  assert.equal(r.client.request().text.includes('4417,0,0,0,0,0'), false);
  assert.deepEqual(store, {});

  // B itself gone (rows A and C): the notice alone keeps the text.
  for (const [ports, kept, ends] of [
    [['22501', '22503'], { id: 4418, text: '22507', row: 1, meant: { address: '', port: '22502' } },
      ' "22507" typed in row 2 is kept only in this notice: the row without an address (port 22502) is no longer in ' +
      `the list; ${WORDS.rows.sent}.`],
  ]) {
    const again = { kovalinkKept: JSON.stringify({ why: 'rows', notice: 'Row 2 was not changed.', texts: [kept] }) };
    const t = openPage(rowsPage(again, ports));
        assert.equal(t.shown[0], 'Row 2 was not changed.' + ends);
    assert.deepEqual([t.field(4417).style.outline || '', t.field(4418).style.outline || '', t.field(4418).value],
      ['', '', '22503']);
  }
});

test('a page built with another count of rows than the first reply says is built again', () => {
  const p = rowsPage();
  p.exchange(p.list('2', 41));
  assert.equal(p.reloads(), 1);

  // Typed in before the first reply, which says the rows moved since the
  // page was built (row 1 deleted elsewhere): the page has drawn no state of
  // the list, so the port names none, not the state of rows it never
  // showed, and the server refuses it instead of writing C's row.
  const q = rowsPage();
  q.type(4418, '225');
  q.exchange(q.list('2', 41, 3 | 8), q.port(4418, '22503'));
  q.type(4418, '22507');
  q.commit(4418);
  assert.equal(q.reloads(), 0);
  assert.match(q.client.request().text, /\/6998,0,0,0,0,3,0\/4418,0,0,0,0,0,50,50,53,48,55\//);
  assert.equal(q.field(4418).value, '22507');
});

test('a page that says the state it was built with names it for an edit begun before its first reply, and is ' +
  'built again when the first reply says another, the count the same (a row deleted and one added)', () => {
  const p = rowsPage({}, undefined, '40');
  p.type(4418, '22507');
  p.commit(4418);
  // (The first request asks for every element: its records are forced.)
  assert.match(p.client.request().text, /\/6998,0,0,0,0,3,40\/4418,0,0,0,1,0,50,50,53,48,55\//);
  p.client.apply([p.list('3', 40), p.port(4418, '22507')], p.client.requestNumber);
  assert.equal(p.reloads(), 0);

  const q = rowsPage({}, undefined, '40');
  q.exchange(q.list('3', 42), q.port(4418, '22503'));
  assert.equal(q.reloads(), 1);

  // Typed in and committed before the page is in whole (a loaded machine,
  // a picture still coming): the edit was begun on the rows it was built with.
  const early = rowsPage({}, undefined, '40', false);
  early.type(4418, '22507');
  early.commit(4418);
  early.client.scan();
  assert.match(early.client.request().text, /\/6998,0,0,0,0,3,40\/4418,0,0,0,1,0,50,50,53,48,55\//);
});

test('the page holds an edit while the field with the focus holds a text not sent or a refused text is kept; ' +
  'not while it is built again', () => {
  const p = rowsPage();
  assert.equal(p.client.holdsEdit(), false);
  p.type(4418, '2250');
  assert.equal(p.client.holdsEdit(), true);
  p.field(4418).value = '22502'; // typed back to the live value
  assert.equal(p.client.holdsEdit(), false);
  p.document.activeElement = null;
  p.client.keep(4417, { id: 4417, text: '22509', row: 0, meant: { address: '', port: '22501' }, why: 'rows', sent: true });
  assert.equal(p.client.holdsEdit(), true);
  p.client.stopped = true; // the client builds the page again: the kept text goes with it
  assert.equal(p.client.holdsEdit(), false);
});

test('back after a restart, the overview says that what was typed or sent was not applied only where a text of it ' +
  'is kept (not where none was unanswered, nor where the rows show it applied); another change unanswered is told',
() => {
  const cases = [
    { what: 'nothing unanswered', port: null, switch: false, now: '22502', said: WORDS.restart.lead },
    { what: 'a port sent, not applied', port: '22507', switch: false, now: '22502',
      said: `${WORDS.restart.lead} "22507" typed in row 2 stays with the row without an address (port 22502), still ` +
        `row 2, in its field, marked: Enter sends it there, Escape drops it; ${WORDS.restart.sent}.` },
    { what: 'a port sent, applied before the program stopped', port: '22507', switch: false, now: '22507',
      said: WORDS.restart.lead },
    { what: 'a switch sent', port: null, switch: true, now: '22502',
      said: `${WORDS.restart.lead} A change sent just before had no answer: the page shows the values in place.` },
  ];
  for (const c of cases) {
    const store = {};
    const p = rowsPage(store);
    p.client.env.window.WIDGET[457] = { type: T.BOOL_SWITCH };
    p.exchange(p.list('3', 40));
    if (c.port) {
      p.type(4418, c.port);
      p.commit(4418);
    }
    if (c.switch) p.client.receive({ id: 457, value: 1 });
    const req = p.client.request();
    p.client.ask = () => {}; // the new session's frame page is not asked for here
    p.client.renew('restart', req);
    // The page built again, with the rows as the program has them.
    const q = rowsPage(store, ['22501', c.now, '22503']);
    q.client.show();
    assert.deepEqual(q.shown, [c.said], c.what);
    assert.equal(!!q.field(4418).style.outline, c.said.includes('typed in row 2'), c.what);
  }
});

test('the texts the page before kept go back as soon as the fields they go to are drawn, in the row of their ' +
  'destination as "/objects.js" declared the rows, before the rest of the page is in', () => {
  const store = {
    kovalinkKept: JSON.stringify({
      why: 'restart', texts: [{ id: 4419, text: '22507', row: 2, meant: { address: '', port: '22502' }, sent: true }],
    }),
  };
  // The page built again: B (port 22502) is row 2 now; the page is parsed
  // up to row 1, its other rows declared only.
  const p = rowsPage(store, ['22501', '22502', '22503']);
  const W = p.client.env.window;
  Object.assign(W.WIDGET[6998], { value: 3 });
  ['22501', '22502', '22503'].forEach((port, k) => { W.WIDGET[4417 + k].value = port; });
  p.elements.string_4317 = { id: 'string_4317', tagName: 'INPUT', value: '', style: {} };
  const later = {};
  for (const id of [4418, 4419]) {
    later[id] = p.elements[`slider_${id}`];
    delete p.elements[`slider_${id}`];
    delete W.v[id];
  }
  delete p.elements['6998'];
  assert.equal(p.client.showIfDrawn(), false, 'row 1 drawn: the text goes to row 2, not drawn yet');
  assert.deepEqual(p.shown, [], 'nothing shown before row 2 is drawn');
  // Row 2 drawn: the text goes there at once.
  p.elements.slider_4418 = later[4418];
  W.v[4418] = '22502';
  assert.equal(p.client.showIfDrawn(), true);
  assert.deepEqual([p.field(4418).value, !!p.field(4418).style.outline], ['22507', true]);
  assert.ok(p.shown.length === 1 && p.shown[0].includes('"22507" typed in row 3 stays with the row without an address ' +
    '(port 22502), row 2 now'), JSON.stringify(p.shown));
  assert.equal(store.kovalinkKept, undefined, 'the texts left the tab');
});

// What an ended page kept waits in the tab until a page that shows its
// rows takes it: a page without them (the Stream page) takes none of it and
// says nothing of it; the overview opened after it puts each text back in
// its row, marked, and the tab keeps nothing more. A part for another page
// (a field the page does not show) stays in the tab for that page.
test('what an ended page kept waits in the tab for a page that shows its rows; a page without them takes none ' +
  'of it and says nothing of it', () => {
  for (const why of ['expired', 'stopped']) {
    const { p, store } = endedRowsPage(why);
    const kept = store.kovalinkKept;
    const early = store.kovalinkEarlyNotice;
    assert.ok(kept && early, why);
    // The tab loaded again and its menu walked: first a page without rows.
    const stream = rowsPage(store);
    for (const id of ['6998', 'slider_4417', 'slider_4418', 'slider_4419']) delete stream.elements[id];
    openPage(stream);
    assert.deepEqual(stream.shown, [], why);
    assert.deepEqual([store.kovalinkKept, store.kovalinkEarlyNotice], [kept, early], why);
    // Then the overview: both back in their rows, marked with why.
    const r = openPage(rowsPage(store));
    assert.ok(r.shown[0].startsWith(WORDS[why].lead), r.shown[0]);
    assert.deepEqual([r.field(4418).value, r.field(4419).value], ['22507', '225'], why);
    assert.deepEqual(['dec_error_4418', 'dec_error_4419'].map((id) => r.document.getElementById(id).textContent),
      [WORDS[why].mark, WORDS[why].typingMark], why);
    assert.deepEqual([store.kovalinkKept, store.kovalinkEarlyNotice], [undefined, undefined], why);
  }
  // The parts: a row's text, a field of another page, a delete; the words go with the first part taken.
  const kept = {
    why: 'expired', others: 2, texts: [{ id: 4418, text: '22507' }, { id: 4121, text: 'studio' }],
    deletes: [{ row: 1 }], adds: 0,
  };
  const cases = [
    { name: 'a page without rows or the field', holds: [], rows: false, take: null, rest: [4418, 4121] },
    { name: 'a page with the field alone', holds: [4121], rows: false, take: [4121], rest: [4418] },
    { name: 'the rows\' page', holds: [4418], rows: true, take: [4418], rest: [4121] },
    { name: 'a page with both', holds: [4418, 4121], rows: true, take: [4418, 4121], rest: null },
  ];
  for (const c of cases) {
    const parts = codec.splitKept(kept, (id) => c.holds.includes(id), c.rows);
    const ids = (part) => (part ? part.texts.map((t) => t.id) : null);
    assert.deepEqual(ids(parts.take), c.take, c.name);
    assert.deepEqual(ids(parts.rest), c.rest, c.name);
    if (parts.take) {
      assert.deepEqual([parts.take.why, parts.take.others, parts.take.deletes.length], ['expired', 2, c.rows ? 1 : 0],
        c.name);
    }
    if (parts.rest && parts.take) assert.deepEqual([parts.rest.others, parts.rest.deletes.length], [0, c.rows ? 0 : 1]);
  }
  const words = codec.splitKept({ why: 'stopped', others: 1, texts: [] }, () => false, false);
  assert.deepEqual([words.take && words.take.others, words.rest], [1, null], 'words alone go on any page');
});

// Each request names the answer the page drew last, and a request that
// carries a change the answer drawn when its edit began (a field's focus:
// the field shows no answer while it has it). A change the server refused
// because another page wrote a newer value since (flag 256) leaves the
// value in place in its field, says it under the field and in a notice.
// Escape in a field puts the value in place back, nothing sent.
test('a change names the answer drawn when its edit began; one refused for a newer value says what stays; ' +
  'Escape puts the value in place back', () => {
  const p = rowsPage();
  const answerOf = (text) => Number((/^update9\/6998,0,0,0,0,4,\d+,31,(\d+)\//.exec(text) || [])[1]);
  p.exchange(p.list('3', 40), p.port(4418, '22502'));
  p.client.drawnAnswer = 5;
  p.type(4418, '22513');
  p.client.drawnAnswer = 7;
  p.commit(4418);
  const req = p.client.request();
  assert.equal(answerOf(req.text), 5, req.text);
  assert.equal(answerOf(p.client.request().text), 7, 'a request without a change names the latest');
  p.client.apply([p.list('3', 40), p.port(4418, '22523', 3 | codec.NEWER)], req.number);
  assert.equal(p.field(4418).value, '22523');
  assert.equal(p.document.getElementById('dec_error_4418').textContent, codec.newerMark('22523'));
  assert.ok(p.shown.some((t) => t.startsWith('"22513" for the port of row 2 was not applied: another page or ' +
    'client wrote "22523" there after this page last showed it') && t.includes('"22523" stays in place')),
  JSON.stringify(p.shown));
  // A focus left with nothing sent begins anew at the next one.
  p.type(4417, '22501');
  p.client.focusOut(p.field(4417));
  p.client.drawnAnswer = 9;
  p.type(4417, '22511');
  p.commit(4417);
  assert.equal(answerOf(p.client.request().text), 9);
  // Escape: the value in place back, the focus kept, nothing sent.
  p.type(4419, '922503');
  p.client.keyDown(p.field(4419), 'Escape');
  assert.equal(p.field(4419).value, '22503');
  assert.deepEqual(Object.keys(p.client.pending), []);
  assert.equal(p.client.request().text.includes('4419,0,0,0,0,0'), false);
});
