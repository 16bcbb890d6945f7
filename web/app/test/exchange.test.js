import { beforeEach, describe, expect, it } from 'vitest';
import {
  BUSY_RETRY_MS, Exchange, KEPT_ON_RENEWAL, KEPT_WORDS, REQUEST_FAILED, SESSION_EXPIRED, NEXT_PROBE_IN_S, RENEW_BACKOFF_MS, RENEWALS_KEY, SAME_RUN_MOVES,
  SOCKET_OPEN_TIMEOUT_MS, SOCKET_RETRY_FIRST_S, determineUrlInstancePrefix, sameRun,
} from '../src/exchange.js';
import { WIDGETTYPE as T, codec } from '../src/records.js';
import {
  FakeSocket, answersNamed, ascii, identities, packText, pagesNamed, quietLog, record, words, withoutIdentity,
} from './helpers.js';

// Stand-ins for the browser's transport objects: they record what the
// exchange sends and let the test answer.
class FakeXhr {
  static all = [];
  constructor() { FakeXhr.all.push(this); }
  open(method, url) { Object.assign(this, { method, url: withoutIdentity(url), rawUrl: url }); }
  send() {}
  finish(status, statusText = '', response = new ArrayBuffer(0)) {
    Object.assign(this, { status, statusText, response });
    this.onload();
  }
  timeOut() {
    this.status = 0;
    this.ontimeout();
  }
}

function makeExchange(widgets, overrides = {}) {
  FakeSocket.all = [];
  FakeXhr.all = [];
  const frames = [];
  const intervals = [];
  const log = quietLog();
  let reloads = 0;
  const ex = new Exchange({
    widgets, guiIndex: 17, websocketsSupported: true, host: '127.0.0.1:8080', prefix: '/',
    WebSocket: FakeSocket, XMLHttpRequest: FakeXhr, pixelRatio: () => 1,
    nextFrame: (fn) => frames.push(fn), setInterval: (fn) => intervals.push(fn) - 1,
    clearInterval: (k) => { intervals[k] = null; },
    reload: () => { reloads++; }, log, ...overrides,
  });
  const run = (n = 1) => { for (let i = 0; i < n; i++) { const f = frames.shift(); if (f) f(); } };
  return { ex, run, log, intervals, reloads: () => reloads, frames };
}

describe('WebSocket exchange', () => {
  let widgets;
  beforeEach(() => {
    widgets = [];
    widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0, value: false };
  });

  it('opens at the double-slash path and sends one request per reply', () => {
    const { ex, run } = makeExchange(widgets);
    ex.setActiveWidget(widgets[8088], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    expect(socket.url).toBe('ws://127.0.0.1:8080//websocket/');
    expect(socket.binaryType).toBe('arraybuffer');
    socket.open();
    run();
    expect(socket.sent).toEqual(['/update17/8088,0,0,0,1/']);
    run(3);
    expect(socket.sent.length).toBe(1); // nothing more until the reply
    socket.answer(0, record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3, 1]));
    run();
    expect(socket.sent).toEqual(['/update17/8088,0,0,0,1/', '/update17/8088,0,0,0,0/']);
    expect(widgets[8088].value).toBe(true);
  });

  // A change made while request 1 is in flight: request 2 carries it once;
  // the reply to request 1 keeps the operator's value on screen, the reply
  // to request 2 settles it and the server's value shows from then on (here
  // another client's "off" that came right after: not overwritten).
  it("an operator's change goes once, survives the reply to an earlier request and gives way at its own request's reply", () => {
    const { ex, run } = makeExchange(widgets);
    ex.setActiveWidget(widgets[8088], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run(); // request 1 in flight
    ex.setBoolean(widgets[8088], true);
    expect(ex.status.writesWaiting).toBe(1);
    const serverSaysOff = record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3, 0]);
    const serverSaysOn = record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3, 1]);
    socket.answer(0, serverSaysOff);
    run(); // request 2 carries the change, reply 1 decoded
    expect(socket.sent[1]).toBe('/update17/8088,0,0,0,0,1/');
    expect(widgets[8088]).toMatchObject({ dirty: 1, value: true });
    socket.answer(0, serverSaysOn);
    run(); // request 3 asks only, reply 2 settles the change
    expect(socket.sent[2]).toBe('/update17/8088,0,0,0,0/');
    expect(widgets[8088]).toMatchObject({ dirty: 0, value: true });
    expect(ex.status.writesWaiting).toBe(0);
    socket.answer(0, serverSaysOff);
    run();
    expect(socket.sent[3]).toBe('/update17/8088,0,0,0,0/');
    expect(widgets[8088].value).toBe(false);
  });

  it('a slider moved while a request is out goes with the next request', () => {
    widgets[542] = { type: T.SLIDER, id: 542, dirty: 0, value: 0 };
    const { ex, run } = makeExchange(widgets);
    ex.setActiveWidget(widgets[542], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run();
    ex.dragSlider(widgets[542], 0.5, 0);
    socket.answer(0, []);
    run();
    expect(socket.sent[1]).toBe('/update17/542,0,0,0,0,1,1056964608,0/');
  });

  // The encoder refuses a typed text that is no number of the element's
  // form (its record's flag 8) and applies nothing: the text is kept for
  // its field with the reason and the operator is told; a number the same
  // reply takes settles as any write.
  it('a typed number the server refused as no number is kept for its field with the reason and told', () => {
    const slider = (id, edit, flags) => record(T.SLIDER, id, 0, [0, 0, 1, 3 | flags, 255, 0, 20, 0, 20, 0,
      edit.length, ...packText(ascii(edit)), edit.length, ...packText(ascii(edit))]);
    widgets[4588] = { type: T.SLIDER, id: 4588, dirty: 0, value: 0, text: { value: ['20'], value_number: '20' } };
    widgets[4169] = { type: T.SLIDER, id: 4169, dirty: 0, value: 0, text: { value: ['1.0'], value_number: '1.0' } };
    widgets[525] = { type: T.DEC, id: 525, dirty: 0, value: '8080' };
    const told = [];
    const { ex, run } = makeExchange(widgets, { tell: (t) => told.push(t), labelOf: (w) => 'E' + w.id });
    for (const id of [4588, 4169, 525]) ex.setActiveWidget(widgets[id], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run();
    ex.setSliderString(widgets[4588], '12.5');
    ex.setSliderString(widgets[4169], '2.5');
    ex.setString(widgets[525], '80.8');
    socket.answer(0, []);
    run();
    expect(socket.sent[1]).toBe('/update17/4588,0,0,0,0,3,49,50,46,53/4169,0,0,0,0,3,50,46,53/' +
      '525,0,0,0,0,0,56,48,46,56/');
    socket.answer(0, [...slider(4588, '20', 8), ...slider(4169, '2.5', 0),
      ...record(T.DEC, 525, 0, [0, 0, 1, 3 | 8, ...packText(ascii('8080'))])]);
    run();
    expect(widgets[4588]).toMatchObject({ dirty_t: 0, text_refused: { text: '12.5', why: 'Not applied: not a whole number' } });
    expect(widgets[4169].text_refused).toBeUndefined();
    expect(widgets[4169].text.value_number).toBe('2.5');
    expect(widgets[525]).toMatchObject({ dirty: 0, value: '8080', text_refused: { text: '80.8', why: 'Not applied: not a whole number' } });
    expect(told).toEqual(['"12.5" was not applied to E4588: not a whole number', '"80.8" was not applied to E525: not a whole number']);
    expect(ex.status.writesWaiting).toBe(0);
    // A later reply with the flag (another view's write, say) is not this page's.
    socket.answer(0, slider(4588, '20', 8));
    run();
    expect(told.length).toBe(2);
  });

  // A change the server answers as a second arrival (flag 16) was carried
  // out when its request first came: a press says it acted once, a value
  // settles in silence; a late copy the server no longer knew (flag 32)
  // applied nothing, and the page says so.
  it('a second arrival and a late copy the server forgot are told by their flags', () => {
    widgets[525] = { type: T.DEC, id: 525, dirty: 0, value: '8080' };
    widgets[11287] = { type: T.BUTTON, id: 11287, dirty: 0 };
    const told = [];
    const { ex, run } = makeExchange(widgets, { tell: (t) => told.push(t), labelOf: (w) => 'E' + w.id });
    for (const id of [8088, 525, 11287]) ex.setActiveWidget(widgets[id], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run();
    const cases = [
      { name: 'applied now', flags: 0, told: [] },
      { name: 'a second arrival', flags: 16, told: ['"E11287" acted once: the server had this press already (its ' +
        'first answer was lost) and did not act on it again'] },
      { name: 'a late copy the server forgot', flags: 32, told: ['"E525" was not changed: it reached the server ' +
        'after the server had stopped remembering it (a late copy), so nothing of it was applied; the value shown ' +
        'is the one in place', '"E8088" was not changed: it reached the server after the server had stopped ' +
        'remembering it (a late copy), so nothing of it was applied; the value shown is the one in place'] },
    ];
    for (const c of cases) {
      told.length = 0;
      socket.answer(0, [...record(T.DEC, 525, 0, [0, 0, 1, 3 | c.flags, ...packText(ascii('8080'))]),
        ...record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3 | c.flags, 0]),
        ...(c.flags === 32 ? [] : record(T.BUTTON, 11287, 0, [1, 3 | c.flags]))]);
      run();
      expect(told, c.name).toEqual(c.told);
      expect(widgets[525].value, c.name).toBe('8080');
    }
  });

  it('a change whose request got no reply goes again on the next request, and only then', () => {
    const { ex, run } = makeExchange(widgets);
    ex.setActiveWidget(widgets[8088], true);
    ex.start();
    run();
    FakeSocket.all[0].open();
    run();
    FakeSocket.all[0].answer(0, []);
    ex.setBoolean(widgets[8088], true);
    run(); // request 2 carries it
    expect(FakeSocket.all[0].sent[1]).toBe('/update17/8088,0,0,0,0,1/');
    FakeSocket.all[0].fail(1006); // no reply to request 2
    run();
    // Request 2 goes again as it was (here over HTTP, where the exchange
    // goes on), its identity too: the server answers it with what it did.
    const again = () => FakeXhr.all.map((x) => x.url.replace('http://127.0.0.1:8080', ''));
    expect(again()).toEqual(['/update17/8088,0,0,0,0,1/']);
    expect(identities([new URL(FakeXhr.all[0].rawUrl).pathname])).toEqual(identities(FakeSocket.all[0].raw.slice(-1)));
    FakeXhr.all[0].finish(200, 'OK', words(record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3, 1])).buffer);
    run();
    // The answer lost may have carried changes: every shown element is asked for again.
    expect(again()[1]).toBe('/update17/8088,0,0,0,1/');
    expect(widgets[8088]).toMatchObject({ dirty: 0, value: true });
  });

  // The password's button is enabled by the server once the request that
  // carried the password is over: the click waits for the password's reply
  // and one more, whose records show the button as the password left it.
  it('afterWrites runs once the changes are settled and the next reply has come', () => {
    widgets[11284] = { type: T.STRING, id: 11284, dirty: 0, value: '' };
    const { ex, run } = makeExchange(widgets);
    ex.setActiveWidget(widgets[8088], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run(); // request 1 in flight
    ex.setString(widgets[11284], 'words');
    let ran = 0;
    ex.afterWrites(() => ran++);
    const reply = () => { socket.answer(0, []); run(); };
    reply(); // reply 1; request 2 carries the text
    expect(socket.sent[1]).toContain('11284,0,0,0,0,0,');
    reply(); // reply 2 settles it; request 3 left before
    expect(ran).toBe(0);
    reply(); // reply 3: drawn after request 2 was over
    expect(ran).toBe(1);
    reply();
    expect(ran).toBe(1);
  });
  it('status 409 stops the loop with "Session expired"', () => {
    const { ex, run, frames } = makeExchange(widgets);
    ex.start();
    run();
    FakeSocket.all[0].open();
    run();
    FakeSocket.all[0].answer(409);
    run();
    expect(ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED, retrying: false });
    expect(frames.length).toBe(0);
  });

  it('a busy answer (503) sends the same request again after a pause, over the socket and over HTTP', () => {
    for (const http of [false, true]) {
      const clock = { ms: 1000 };
      widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0, value: '3' };
      const t = makeExchange(widgets, { websocketsSupported: !http, now: () => clock.ms });
      t.ex.setActiveWidget(widgets[8088], true);
      t.ex.start();
      t.run(2);
      if (!http) FakeSocket.all[0].open();
      t.run();
      const sent = () => (http ? FakeXhr.all.map((x) => x.url.replace('http://127.0.0.1:8080', '')) : FakeSocket.all[0].sent);
      const answer = (status) => (http ? FakeXhr.all[FakeXhr.all.length - 1].finish(status, status === 200 ? 'OK' : 'Busy')
        : FakeSocket.all[0].answer(status === 200 ? 0 : status));
      answer(200);
      t.ex.setBoolean(widgets[8088], true);
      t.ex.removeListItem(widgets[6998], 1);
      t.run();
      const carrying = sent()[sent().length - 1];
      expect(carrying).toContain('6998,0,0,0,0,1,1,0/');
      answer(503);
      t.run(3);
      expect([sent().length, t.ex.status.errorStatus]).toEqual([2, -1]);
      clock.ms += BUSY_RETRY_MS;
      t.run();
      expect(sent()).toEqual([sent()[0], carrying, carrying]);
      answer(200);
      t.run();
      expect(sent().length).toBe(4);
      expect(t.ex.status).toMatchObject({ errorStatus: -1, retrying: false });
    }
  });

  it('another status ends the loop, told in words without the status code', () => {
    const { ex, run, frames } = makeExchange(widgets);
    ex.start();
    run();
    FakeSocket.all[0].open();
    run();
    FakeSocket.all[0].answer(500);
    run();
    expect(ex.status).toMatchObject({ errorStatus: 500, text: REQUEST_FAILED });
    expect(frames.length).toBe(0);
  });
});

describe('HTTP exchange', () => {
  // The server answers the probe: the exchange goes on with the request that
  // had no answer, under its identity (a server that knows the session
  // answers it; one started again since refuses it, next test).
  it('resends after a failure, probes after ten, and goes on with the request unanswered when the server answers', () => {
    const widgets = [];
    const { ex, run, intervals, reloads, log } = makeExchange(widgets, { websocketsSupported: false });
    ex.start();
    run(2);
    expect(ex.status.usingWebsocket).toBe(false);
    const first = FakeXhr.all[0];
    expect(first.url).toBe('http://127.0.0.1:8080/update17/');
    first.finish(0);
    expect(ex.status).toMatchObject({ errorStatus: 0, text: 'Server unreachable', errorCount: 1 });
    for (let i = 1; i < 10; i++) {
      run();
      FakeXhr.all[FakeXhr.all.length - 1].finish(0);
    }
    expect(log.lines.log.filter((l) => l === 'NO RESPONSE: RESENDING PREVIOUS REQUEST!').length).toBe(9);
    run();
    expect(ex.status.retryIn).toBe(5);
    expect(FakeXhr.all.length).toBe(10);
    const tick = intervals[0];
    for (let i = 0; i < 4; i++) tick();
    expect(ex.status.retryIn).toBe(1);
    expect(FakeXhr.all.length).toBe(10);
    tick();
    expect(FakeXhr.all.length).toBe(11); // the probe
    FakeXhr.all[10].finish(0);
    expect(ex.status.retryIn).toBe(NEXT_PROBE_IN_S);
    for (let i = 0; i < NEXT_PROBE_IN_S; i++) tick();
    FakeXhr.all[11].finish(200);
    expect(intervals[0]).toBe(null);
    run();
    expect(FakeXhr.all.length).toBe(13);
    expect(FakeXhr.all[12].rawUrl).toBe(FakeXhr.all[0].rawUrl);
    FakeXhr.all[12].finish(200);
    expect(ex.status).toMatchObject({ errorStatus: -1, retrying: false, errorCount: 0 });
    expect(reloads()).toBe(0);
  });

  // However long the program was away, the probe's answer leads to the
  // same comeback as a quick restart: the request that had no answer goes
  // again, its session is unknown, and the page takes a new page with what
  // it typed or sent and had no answer for.
  it('a program started again after the probes began: the new page gets what was sent and not answered', () => {
    const widgets = [];
    widgets[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    const items = new Map();
    const storage = { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)),
      removeItem: (k) => items.delete(k) };
    const { ex, run, intervals, reloads } = makeExchange(widgets, { websocketsSupported: false, storage });
    ex.start();
    run(2);
    FakeXhr.all[0].finish(200);
    ex.setString(widgets[9101], 'new words');
    run();
    const carrying = FakeXhr.all[1].rawUrl;
    for (let i = 1; i <= 10; i++) {
      FakeXhr.all[FakeXhr.all.length - 1].finish(0);
      run();
    }
    expect(FakeXhr.all.length).toBe(11);
    for (let i = 0; i < 5; i++) intervals[0]();
    FakeXhr.all[11].finish(409, 'SESSION ERROR');
    expect(reloads()).toBe(0);
    run();
    expect(FakeXhr.all[12].rawUrl).toBe(carrying);
    FakeXhr.all[12].finish(409, 'SESSION ERROR');
    expect(reloads()).toBe(1);
    expect(JSON.parse(storage.getItem(codec.KEPT_KEY)).texts.map((t) => [t.id, t.text])).toEqual([[9101, 'new words']]);
  });

  it('409 over HTTP says the session expired', () => {
    const { ex, run } = makeExchange([], { websocketsSupported: false });
    ex.start();
    run(2);
    FakeXhr.all[0].finish(409, 'SESSION ERROR');
    expect(ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED, retrying: false });
  });

  it('decodes an HTTP reply body', () => {
    const widgets = [];
    widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0 };
    const { ex, run } = makeExchange(widgets, { websocketsSupported: false });
    ex.setActiveWidget(widgets[6998], true);
    ex.start();
    run(2);
    FakeXhr.all[0].finish(200, 'OK', words(record(T.LISTMANAGER, 6998, 0, [0, 0, 1, 3, 5, 0, 0x3200])).buffer);
    run();
    expect(widgets[6998].value).toBe('2');
  });
});

// Behind a proxy that passes HTTP and refuses the WebSocket, the page works
// over HTTP without a pause: the socket is tried again beside the exchange,
// and only a server that does not answer HTTP either shows on the page.
describe('WebSocket and HTTP', () => {
  // Runs rounds for the given milliseconds, 100 ms a round, answering every
  // HTTP request with an empty good reply and failing every socket tried
  // unless openSockets; returns the requests answered, the sockets made
  // (with their times) and whether the page ever showed its overlay.
  function goodHttp(t, clock, ms, { openSockets = false } = {}) {
    const seen = { answered: 0, sockets: [], overlay: false };
    const known = new Set(FakeSocket.all);
    for (const end = clock.ms + ms; clock.ms <= end; clock.ms += 100) {
      t.run();
      const x = FakeXhr.all[FakeXhr.all.length - 1];
      if (x && x.status === undefined) { x.finish(200, 'OK', new ArrayBuffer(0)); seen.answered++; }
      for (const s of FakeSocket.all) {
        if (known.has(s)) continue;
        known.add(s);
        seen.sockets.push(clock.ms);
        if (openSockets) s.open();
        else s.fail(1006);
      }
      if (t.ex.status.errorStatus >= 0) seen.overlay = true;
    }
    return seen;
  }

  it('a socket that cannot be opened hands the exchange to HTTP at once, and the page shows nothing', () => {
    const clock = { ms: 0 };
    const t = makeExchange([], { now: () => clock.ms });
    t.ex.start();
    t.run();
    FakeSocket.all[0].fail(1006); // the upgrade refused
    expect(t.ex.status).toMatchObject({ usingWebsocket: false, errorStatus: -1, errorCount: 0 });
    expect(t.log.lines.warn).toEqual(['The WebSocket could not be opened: the exchange goes on over HTTP']);
    t.run();
    expect(FakeXhr.all[0]).toMatchObject({ method: 'POST', url: 'http://127.0.0.1:8080/update17/', timeout: 6000 });
  });

  it('a socket that has not opened within its time hands the exchange to HTTP', () => {
    const clock = { ms: 0 };
    const t = makeExchange([], { now: () => clock.ms });
    t.ex.start();
    t.run();
    clock.ms += SOCKET_OPEN_TIMEOUT_MS;
    t.run();
    expect([t.ex.status.usingWebsocket, FakeSocket.all[0].readyState, FakeXhr.all.length]).toEqual([true, 0, 0]);
    clock.ms += 1;
    t.run();
    expect([t.ex.status.usingWebsocket, FakeSocket.all[0].readyState, t.ex.status.errorStatus]).toEqual([false, 3, -1]);
    t.run();
    expect(FakeXhr.all.length).toBe(1);
  });

  it('over HTTP the socket is tried beside the exchange after 5, 10, 20, 40 and then every 60 s; the requests go on ' +
    'and the page never shows its overlay', () => {
    const clock = { ms: 0 };
    const t = makeExchange([], { now: () => clock.ms });
    t.ex.start();
    t.run();
    FakeSocket.all[0].fail(1006);
    const seen = goodHttp(t, clock, 300000);
    const gaps = seen.sockets.map((at, i) => (at - (i ? seen.sockets[i - 1] : 0)) / 1000);
    expect(gaps.map(Math.round)).toEqual([5, 10, 20, 40, 60, 60, 60]);
    expect(seen.overlay).toBe(false);
    expect(seen.answered).toBeGreaterThan(2900); // one request a round: none was held up
    expect(t.ex.status.usingWebsocket).toBe(false);
  });

  it('a socket tried beside HTTP that opens carries the next request, once the HTTP request out is answered', () => {
    const clock = { ms: 0 };
    const t = makeExchange([], { now: () => clock.ms });
    t.ex.start();
    t.run();
    FakeSocket.all[0].fail(1006);
    goodHttp(t, clock, SOCKET_RETRY_FIRST_S * 1000 - 200);
    expect(FakeSocket.all.length).toBe(1);
    t.run();
    FakeXhr.all[FakeXhr.all.length - 1].finish(200, 'OK', new ArrayBuffer(0));
    clock.ms += 300;
    t.run(); // the answer read, the next request goes over HTTP; a socket is tried
    expect(FakeSocket.all.length).toBe(2);
    const socket = FakeSocket.all[1];
    const xhrs = FakeXhr.all.length;
    socket.open(); // while an HTTP request is out
    t.run(3);
    expect([socket.sent.length, t.ex.status.usingWebsocket]).toEqual([0, false]);
    FakeXhr.all[xhrs - 1].finish(200, 'OK', new ArrayBuffer(0));
    t.run();
    expect(socket.sent).toEqual(['/update17/']);
    expect(t.ex.status).toMatchObject({ usingWebsocket: true, websocketOpen: true, errorStatus: -1 });
    expect(t.log.lines.log).toContain('The WebSocket carries the exchange again');
    socket.answer(0, []);
    t.run();
    expect([socket.sent.length, FakeXhr.all.length]).toEqual([2, xhrs]);
  });

  it('an open socket that closes: the exchange goes on over HTTP at once, the request whose answer was lost first ' +
    '(its identity too), then a new request that asks for every shown element; the socket is tried again beside ' +
    'it at once', () => {
    const clock = { ms: 0 };
    const widgets = [];
    widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0, value: false };
    const t = makeExchange(widgets, { now: () => clock.ms });
    t.ex.setActiveWidget(widgets[8088], true);
    t.ex.start();
    t.run();
    FakeSocket.all[0].open();
    t.run();
    FakeSocket.all[0].answer(0, []);
    t.run(); // request 2 out
    FakeSocket.all[0].fail(1006); // its answer lost
    expect(t.ex.status).toMatchObject({ usingWebsocket: false, errorStatus: -1 });
    t.run();
    expect(FakeXhr.all.map((x) => x.url)).toEqual(['http://127.0.0.1:8080/update17/8088,0,0,0,0/']);
    expect(identities([new URL(FakeXhr.all[0].rawUrl).pathname])).toEqual(identities(FakeSocket.all[0].raw.slice(-1)));
    expect(FakeSocket.all.length).toBe(2); // tried beside it
    FakeSocket.all[1].open();
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    t.run();
    expect(FakeSocket.all[1].sent).toEqual(['/update17/8088,0,0,0,1/']);
  });

  it('HTTP that fails shows "Server unreachable" and tries no socket; a page without socket support stays on HTTP', () => {
    const clock = { ms: 0 };
    const t = makeExchange([], { now: () => clock.ms });
    t.ex.start();
    t.run();
    FakeSocket.all[0].fail(1006);
    for (let i = 0; i < 5; i++) {
      t.run();
      clock.ms += 10000;
      FakeXhr.all[FakeXhr.all.length - 1].finish(0);
      expect(t.ex.status).toMatchObject({ errorStatus: 0, text: 'Server unreachable' });
    }
    expect(FakeSocket.all.length).toBe(1);
    const plain = makeExchange([], { websocketsSupported: false, now: () => clock.ms });
    plain.ex.start();
    plain.run();
    const seen = goodHttp(plain, clock, 60000);
    expect(seen.answered).toBeGreaterThan(500);
    expect(plain.ex.status.usingWebsocket).toBe(false);
    expect(FakeSocket.all.length).toBe(0);
  });

  it('a session unknown after the server was away reloads the page; otherwise it is "Session expired"', () => {
    // The server went away under an open socket and came back in a new run.
    const ws = makeExchange([]);
    ws.ex.start();
    ws.run();
    FakeSocket.all[0].open();
    ws.run();
    FakeSocket.all[0].fail(1006);
    ws.run();
    FakeXhr.all[0].finish(0); // the server is away
    ws.run();
    FakeXhr.all[1].finish(409, 'SESSION ERROR');
    expect(ws.reloads()).toBe(1);
    expect(ws.ex.status.errorStatus).not.toBe(409);

    // The server closes the socket of a session that others pushed out; the
    // request that follows hears 409.
    const pushed = makeExchange([]);
    pushed.ex.start();
    pushed.run();
    FakeSocket.all[0].open();
    pushed.run();
    FakeSocket.all[0].fail(1000);
    pushed.run();
    FakeXhr.all[0].finish(409, 'SESSION ERROR');
    expect(pushed.reloads()).toBe(0);
    expect(pushed.ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED });
    const open = makeExchange([]);
    open.ex.start();
    open.run();
    FakeSocket.all[0].open();
    open.run();
    FakeSocket.all[0].answer(409);
    expect(open.ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED });

    const http = makeExchange([], { websocketsSupported: false });
    http.ex.start();
    http.run(2);
    FakeXhr.all[0].finish(0);
    http.run();
    FakeXhr.all[1].finish(409, 'SESSION ERROR');
    expect(http.reloads()).toBe(1);

    // A late answer is no absence: the session that others pushed out
    // meanwhile is told, not taken back by a reload.
    const late = makeExchange([], { websocketsSupported: false });
    late.ex.start();
    late.run(2);
    FakeXhr.all[0].timeOut();
    expect(late.ex.status).toMatchObject({ errorStatus: 0, text: 'Server unreachable' });
    late.run();
    FakeXhr.all[1].finish(409, 'SESSION ERROR');
    expect(late.reloads()).toBe(0);
    expect(late.ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED });

    const live = makeExchange([], { websocketsSupported: false });
    live.ex.start();
    live.run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    live.run();
    FakeXhr.all[1].finish(409, 'SESSION ERROR');
    expect(live.reloads()).toBe(0);
    expect(live.ex.status.errorStatus).toBe(409);
  });
});

describe('a session the server does not know', () => {
  // A tab's storage, kept across the page's reloads.
  const tabStorage = () => {
    const items = new Map();
    return {
      items,
      getItem: (k) => (items.has(k) ? items.get(k) : null),
      setItem: (k, v) => items.set(k, String(v)),
      removeItem: (k) => items.delete(k),
    };
  };
  const listReply = (state) => words(record(T.LISTMANAGER, 6998, 0, [0, 0, 1, 3, state & 0xffff, state >>> 16,
    ...packText(ascii('3'))])).buffer;

  it('a list state reads as of this run when it lies at most the kept moves on, across the wrap', () => {
    const last = 0xFFFFFFFF;
    for (const [drawn, now, same] of [
      [5, 5, true], [5, 6, true], [5, 5 + SAME_RUN_MOVES, true], [5, 6 + SAME_RUN_MOVES, false], [5, 4, false],
      [last, 1, true], [last - 2, 3, true], [1, last, false], [123456, 987654321, false],
    ]) expect([drawn, now, sameRun(drawn, now)]).toEqual([drawn, now, same]);
  });

  // Over HTTP, with the list drawn at state 1000: the 409 makes the page ask
  // for the list's record without a session; its state says the run.
  // (shown: the page shows the list's rows; otherwise it knows the list's
  // state from its declaration.)
  const cases = [
    { what: 'the program started again: a new page', state: 3000000000, reloads: 1, status: -1, shown: true },
    { what: 'the program started again, the list not shown: a new page', state: 7, reloads: 1, status: -1, shown: false },
    { what: 'the same run (pushed out by others): "Session expired"', state: 1003, reloads: 0, status: 409, shown: true },
    { what: 'the same run, the list not shown: "Session expired"', state: 1000, reloads: 0, status: 409, shown: false },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const widgets = [];
      widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0, value: '3', list_state: 1000 };
      const storage = tabStorage();
      const clock = { ms: 100000 };
      const timers = [];
      const x = makeExchange(widgets, {
        websocketsSupported: false, storage, now: () => clock.ms, setTimeout: (fn, ms) => timers.push({ fn, ms }),
      });
      if (c.shown) x.ex.setListRows(widgets[6998], [[], [], []]);
      x.ex.start();
      x.run(2);
      FakeXhr.all[0].finish(409, 'SESSION ERROR');
      x.run(3);
      expect(FakeXhr.all.length).toBe(2); // the check alone: nothing else is sent meanwhile
      expect(FakeXhr.all[1].url).toBe('http://127.0.0.1:8080/update-1/6998,0,0,0,1/');
      FakeXhr.all[1].finish(503);
      expect(timers.map((t) => t.ms)).toEqual([BUSY_RETRY_MS]);
      timers.shift().fn();
      // An answer only late is no answer about the run, and no absence.
      FakeXhr.all[2].timeOut();
      expect([x.reloads(), timers.map((t) => t.ms)]).toEqual([0, [BUSY_RETRY_MS]]);
      timers.shift().fn();
      expect(FakeXhr.all.length).toBe(4);
      expect(FakeXhr.all[3].url).toBe('http://127.0.0.1:8080/update-1/6998,0,0,0,1/');
      FakeXhr.all[3].finish(200, 'OK', listReply(c.state));
      expect(x.reloads()).toBe(c.reloads);
      expect(x.ex.status.errorStatus).toBe(c.status);
      if (c.reloads) expect(JSON.parse(storage.getItem(RENEWALS_KEY))).toEqual([100000]);
    });
  }

  it('a new page unknown again soon after waits before the next, and after two says "Session expired"', () => {
    const storage = tabStorage();
    const clock = { ms: 100000 };
    const timers = [];
    const unknownAfterRestart = () => {
      const x = makeExchange([], {
        websocketsSupported: false, storage, now: () => clock.ms, setTimeout: (fn, ms) => timers.push({ fn, ms }),
      });
      x.ex.start();
      x.run(2);
      FakeXhr.all[0].finish(0); // the server away
      x.run();
      FakeXhr.all[1].finish(409, 'SESSION ERROR');
      return x;
    };
    const first = unknownAfterRestart();
    expect(first.reloads()).toBe(1);
    clock.ms += 2000;
    const second = unknownAfterRestart();
    expect([second.reloads(), timers.map((t) => t.ms)]).toEqual([0, [RENEW_BACKOFF_MS]]);
    clock.ms += RENEW_BACKOFF_MS;
    timers.shift().fn();
    expect(second.reloads()).toBe(1);
    clock.ms += 2000;
    const third = unknownAfterRestart();
    expect(third.reloads()).toBe(0);
    expect(third.ex.status).toMatchObject({ errorStatus: 409, text: SESSION_EXPIRED });
    // Long after, a new page is taken at once again.
    clock.ms += 60000;
    expect(unknownAfterRestart().reloads()).toBe(1);
  });

  it('what was typed and not answered goes with the tab and comes back in its field, marked, unless applied', () => {
    const storage = tabStorage();
    const widgets = [];
    widgets[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    widgets[9102] = { type: T.STRING, id: 9102, dirty: 0, value: 'same' };
    const x = makeExchange(widgets, { websocketsSupported: false, storage });
    x.ex.start();
    x.run(2);
    FakeXhr.all[0].finish(0);
    x.ex.setString(widgets[9101], 'new words');
    x.ex.setString(widgets[9102], 'applied');
    x.run();
    FakeXhr.all[1].finish(409, 'SESSION ERROR');
    expect(x.reloads()).toBe(1);
    expect(JSON.parse(storage.getItem(codec.KEPT_KEY)).texts.map((t) => t.text)).toEqual(['new words', 'applied']);
    // The new page: its elements as the program has them now.
    const now = [];
    now[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    now[9102] = { type: T.STRING, id: 9102, dirty: 0, value: 'applied' };
    const told = [];
    const y = makeExchange(now, { websocketsSupported: false, storage, tell: (t) => told.push(t) });
    expect(storage.getItem(codec.KEPT_KEY)).toBe(null);
    y.ex.start();
    y.run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    y.run();
    expect(now[9101].text_refused).toMatchObject({ text: 'new words' });
    expect(now[9102].text_refused).toBeUndefined();
    expect(told).toEqual([KEPT_WORDS.restart.lead, expect.stringMatching(/^"new words" is not in place in .*program started again/)]);
  });
});

describe('the page a request comes from', () => {
  const tabStorage = () => {
    const items = new Map();
    return {
      getItem: (k) => (items.has(k) ? items.get(k) : null),
      setItem: (k, v) => items.set(k, String(v)),
      removeItem: (k) => items.delete(k),
    };
  };

  // The server judges a page's identities against its own alone: each
  // request names the page's number and an identity counted from 1, over
  // the socket and over HTTP alike, and the page that goes names them too.
  it('every request names the page and an identity counted from 1', () => {
    const widgets = [];
    widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0, value: false };
    const beacons = [];
    const { ex, run } = makeExchange(widgets, { page: '4242', sendBeacon: (url) => beacons.push(url) > 0 });
    ex.setActiveWidget(widgets[8088], true);
    ex.start();
    run();
    const socket = FakeSocket.all[0];
    socket.open();
    run();
    socket.answer(0, []);
    run();
    socket.fail();
    run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    run(2);
    ex.setBoolean(widgets[8088], true);
    expect(ex.leave()).toBe(true);
    const sent = [...socket.raw, ...FakeXhr.all.map((x) => new URL(x.rawUrl).pathname), new URL(beacons[0]).pathname];
    expect(identities(sent)).toEqual([1, 2, 2, 3, 4]);
    expect(pagesNamed(sent)).toEqual([4242, 4242, 4242, 4242, 4242]);
  });

  // Each request names the page's latest answer drawn (the server writes
  // none of its changes over a value another page wrote after it): a
  // request carrying changes names the oldest answer one of them began on
  // (a field's edit, from its focus), and a change refused because another
  // page had written a newer value since (flag 256) says what is in place.
  it('names the answer drawn when its changes began; a change refused for a newer value says what stays', () => {
    const widgets = [];
    widgets[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    const told = [];
    const x = makeExchange(widgets, { websocketsSupported: false, tell: (t) => told.push(t), labelOf: () => 'Name' });
    x.ex.setActiveWidget(widgets[9101], true);
    x.ex.start();
    x.run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    x.run();
    // The edit begins on answer 1; answer 2 is drawn before it is committed.
    const seen = x.ex.drawnAnswer;
    FakeXhr.all[1].finish(200, 'OK', new ArrayBuffer(0));
    x.run();
    x.ex.setString(widgets[9101], 'new words', x.ex.rows.stamp(), null, seen);
    FakeXhr.all[2].finish(200, 'OK', new ArrayBuffer(0));
    x.run();
    const sent = FakeXhr.all.map((r) => new URL(r.rawUrl).pathname);
    expect(identities(sent)).toEqual([1, 2, 3, 4]);
    // (A request goes before the reply before it is drawn; the one that
    // carries the text names the answer its edit began on, not the one
    // drawn when it went, 2.)
    expect(x.ex.drawnAnswer).toBe(3);
    expect(answersNamed(sent)).toEqual([0, 0, 1, 1]);
    expect(withoutIdentity(sent[3])).toContain('9101,0,0,0,0,0,110,');
    const newer = 3 | codec.NEWER;
    FakeXhr.all[3].finish(200, 'OK', words([...record(T.STRING, 9101, 0, [0, 0, 1, newer, ...packText(ascii('other'))])]).buffer);
    x.run();
    expect(widgets[9101].value).toBe('other');
    expect(told.some((t) => t.startsWith('"new words" for "Name" was not applied: another page or client wrote ' +
      '"other" there after this page last showed it') && t.includes('"other" stays in place'))).toBe(true);
  });

  // A reply whose records say the server does not know the page (flag 64):
  // nothing of it settles and nothing more is sent; the page takes a new
  // page with what it typed or sent, and the new page puts that back,
  // marked, in words that say why.
  it('a page the server does not know takes a new page and puts back what it sent, told truly', () => {
    const storage = tabStorage();
    const widgets = [];
    widgets[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0, value: false };
    const x = makeExchange(widgets, { websocketsSupported: false, storage, page: '77' });
    x.ex.setActiveWidget(widgets[8088], true);
    x.ex.start();
    x.run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    x.ex.setString(widgets[9101], 'new words');
    x.ex.setBoolean(widgets[8088], true);
    x.run();
    expect(FakeXhr.all.length).toBe(2);
    const unknown = 3 | 64;
    FakeXhr.all[1].finish(200, 'OK', words([...record(T.STRING, 9101, 0, [0, 0, 1, unknown, ...packText(ascii('old'))]),
      ...record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, unknown, 0])]).buffer);
    x.run(3);
    expect(x.reloads()).toBe(1);
    expect(FakeXhr.all.length).toBe(2); // nothing more is sent
    expect(widgets[9101].dirty).toBe(1); // not settled: it goes with the tab
    const kept = JSON.parse(storage.getItem(codec.KEPT_KEY));
    expect([kept.why, kept.texts.map((t) => t.text)]).toEqual(['page', ['new words']]);
    // The new page, the elements as the program has them.
    const now = [];
    now[9101] = { type: T.STRING, id: 9101, dirty: 0, value: 'old' };
    const told = [];
    const y = makeExchange(now, { websocketsSupported: false, storage, page: '78', tell: (t) => told.push(t) });
    y.ex.start();
    y.run(2);
    expect(pagesNamed([new URL(FakeXhr.all[0].rawUrl).pathname])).toEqual([78]);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    y.run();
    expect(now[9101].text_refused).toEqual({ text: 'new words', why: `Not in place: ${KEPT_WORDS.page.sent}.` });
    expect(told).toEqual([KEPT_WORDS.page.lead, expect.stringMatching(/^"new words" is not in place in .*: it reached the server after newer pages of its session had taken this page's place/)]);
    expect(told.join(' ')).not.toMatch(/program started again|not applied/);
  });
});

// A page that ends (its session taken over: "Session expired"; pushed out
// again and again: "Page stopped") keeps the port it sent and the one still
// typed (behind the overlay) in the tab at once; "Renew session" loads the
// page again, which puts both back marked in their rows with why.
describe('a page that ends', () => {
  for (const why of ['expired', 'stopped']) {
    it(`(${why}) keeps what it sent and what is typed, told; renewed, they come back marked in their rows`, () => {
      const items = new Map([[RENEWALS_KEY, JSON.stringify([98000, 99000])]]);
      const storage = { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)),
        removeItem: (k) => items.delete(k) };
      const rowWidgets = () => {
        const widgets = [];
        widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0, value: '3', list_state: 7 };
        for (let k = 0; k < 3; k++) {
          widgets[4317 + k] = { type: T.STRING, id: 4317 + k, dirty: 0, value: '127.0.0.' + (k + 1) };
          widgets[4417 + k] = { type: T.DEC, id: 4417 + k, dirty: 0, value: String(22501 + k) };
        }
        return widgets;
      };
      const rows = [[4317, 4417], [4318, 4418], [4319, 4419]];
      const widgets = rowWidgets();
      const C = { address: '127.0.0.3', port: '22503' };
      const x = makeExchange(widgets, { websocketsSupported: false, storage, now: () => 100000,
        typedNotSent: () => [{ id: 4419, text: '22609', meant: C }] });
      x.ex.setListRows(widgets[6998], rows);
      x.ex.start();
      x.run(2);
      FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
      x.run();
      x.ex.setString(widgets[4418], '22608');
      x.run();
      const unknownPage = words(record(T.DEC, 4418, 0, [0, 0, 1, 3 | 64, ...packText(ascii('22502'))])).buffer;
      if (why === 'expired') FakeXhr.all[1].finish(409, 'SESSION ERROR');
      else FakeXhr.all[1].finish(200, 'OK', unknownPage);
      x.run(3);
      expect(x.reloads()).toBe(0);
      expect(x.ex.status.errorStatus).toBe(409);
      expect(x.ex.status.text).toBe((why === 'expired' ? SESSION_EXPIRED : codec.PAGES_TAKEN) + KEPT_ON_RENEWAL);
      expect(x.ex.status.text).not.toMatch(/\b409\b/);
      const kept = JSON.parse(storage.getItem(codec.KEPT_KEY));
      expect([kept.why, kept.texts.map((t) => [t.id, t.text, t.sent])]).toEqual([why, [[4419, '22609', false],
        [4418, '22608', true]]]);
      x.ex.renewEnded();
      expect(x.reloads()).toBe(1);
      // The page loaded again, the rows as the program has them.
      const now = rowWidgets();
      const told = [];
      const y = makeExchange(now, { websocketsSupported: false, storage, tell: (t) => told.push(t) });
      y.ex.setListRows(now[6998], rows);
      y.ex.start();
      y.run(2);
      FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
      y.run();
      expect([now[4418].row_refused, now[4419].row_refused]).toMatchObject([{ text: '22608', why, sent: true },
        { text: '22609', why, sent: false }]);
      expect([now[4418].row_refused, now[4419].row_refused].map(codec.keptMark))
        .toEqual([KEPT_WORDS[why].mark, KEPT_WORDS[why].typingMark]);
      expect(told[0]).toBe(KEPT_WORDS[why].lead);
      expect(told.length).toBe(3);
    });
  }
});

describe('a page the server does not know again and again', () => {
  // Something keeps taking the session's pages (a script loading
  // "/objects.js" in it): the page takes new pages through the comeback's
  // stop, the second after a pause, and the third time within 30 s it stops
  // with words that say why, never reloading without end.
  it('stops the third time within 30 s and says so', () => {
    const items = new Map();
    const storage = { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)),
      removeItem: (k) => items.delete(k) };
    const clock = { ms: 100000 };
    const timers = [];
    const unknownPage = () => {
      const widgets = [];
      widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0, value: false };
      const x = makeExchange(widgets, {
        websocketsSupported: false, storage, page: '77', now: () => clock.ms, setTimeout: (fn, ms) => timers.push({ fn, ms }),
      });
      x.ex.setActiveWidget(widgets[8088], true);
      x.ex.start();
      x.run(2);
      FakeXhr.all[0].finish(200, 'OK', words(record(T.BOOL_SWITCH, 8088, 0, [0, 0, 1, 3 | 64, 0])).buffer);
      x.run(3);
      return x;
    };
    expect(unknownPage().reloads()).toBe(1);
    clock.ms += 2000;
    const second = unknownPage();
    expect([second.reloads(), timers.map((t) => t.ms)]).toEqual([0, [RENEW_BACKOFF_MS]]);
    clock.ms += RENEW_BACKOFF_MS;
    timers.shift().fn();
    expect(second.reloads()).toBe(1);
    clock.ms += 2000;
    const third = unknownPage();
    expect([third.reloads(), timers.length, FakeXhr.all.length]).toEqual([0, 0, 1]);
    expect(third.ex.status).toMatchObject({ errorStatus: 409, text: codec.PAGES_TAKEN, retrying: false });
  });
});

describe('texts put back after a restart', () => {
  // Row 3 shows 127.0.0.2:22502 as the new page draws it; what the page
  // before had sent for its port, and typed in row 1's, comes back there,
  // each field marked with the restart as its reason.
  it('are marked in their rows with the restart as the reason, sent or still being typed', () => {
    const items = new Map([[codec.KEPT_KEY, JSON.stringify({
      why: 'restart',
      texts: [
        { id: 4419, text: '22600', meant: { address: '127.0.0.2', port: '22502' }, row: 2, sent: true },
        { id: 4417, text: '22511', meant: { address: '127.0.0.1', port: '22501' }, row: 0, sent: false },
      ],
      deletes: [], adds: 0, count: 3,
    })]]);
    const storage = { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)),
      removeItem: (k) => items.delete(k) };
    const widgets = [];
    widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0, value: '3', list_state: 7 };
    ['127.0.0.1', '127.0.0.3', '127.0.0.2'].forEach((a, k) => {
      widgets[4317 + k] = { type: T.STRING, id: 4317 + k, dirty: 0, value: a };
      widgets[4417 + k] = { type: T.DEC, id: 4417 + k, dirty: 0, value: String(22501 + [0, 2, 1][k]) };
    });
    const told = [];
    const x = makeExchange(widgets, { websocketsSupported: false, storage, tell: (t) => told.push(t) });
    x.ex.setListRows(widgets[6998], [[4317, 4417], [4318, 4418], [4319, 4419]]);
    x.ex.start();
    x.run(2);
    FakeXhr.all[0].finish(200, 'OK', new ArrayBuffer(0));
    x.run();
    const kept = [widgets[4419].row_refused, widgets[4417].row_refused];
    expect(kept).toMatchObject([{ text: '22600', row: 2, why: 'restart' }, { text: '22511', row: 0, why: 'restart' }]);
    expect(kept.map(codec.keptMark)).toEqual([KEPT_WORDS.restart.mark, KEPT_WORDS.restart.typingMark]);
    expect(told.length).toBe(3);
  });

  // The text typed for B's port goes to a field only where one row shows B:
  // where several do, no field is the one it was typed in, and the notice
  // alone keeps it (both clients put back through the one codec).
  it('go to the one row that shows their destination; where several or none do, the notice alone keeps them', () => {
    const B = { address: '127.0.0.2', port: '22502' };
    const kept = { why: 'restart', texts: [{ id: 4417, text: '22600', meant: B, row: 0, sent: true }], deletes: [],
      adds: 0, count: 3 };
    const cases = [
      { rows: ['127.0.0.1:22501', '127.0.0.2:22502', '127.0.0.3:22503'], field: 4418,
        said: '127.0.0.2:22502, row 2 now, in its field, marked' },
      { rows: ['127.0.0.2:22502', '127.0.0.1:22501', '127.0.0.2:22502'], field: null,
        said: 'is kept only in this notice: 127.0.0.2:22502 is in rows 1 and 3 now' },
      { rows: ['127.0.0.2:22502', '127.0.0.2:22502'], field: null,
        said: 'is kept only in this notice: 127.0.0.2:22502 is in rows 1 and 2 now' },
      { rows: ['127.0.0.1:22501'], field: null, said: 'is kept only in this notice: 127.0.0.2:22502 is no longer' },
    ];
    for (const c of cases) {
      const rows = c.rows.map((r) => { const [address, port] = r.split(':'); return { address, port }; });
      const back = codec.putBack(kept, {
        count: rows.length, at: (k) => rows[k], has: () => true, label: () => 'Port', value: () => '',
      });
      expect([c.rows, back.keep.map((k) => k.id)]).toEqual([c.rows, c.field === null ? [] : [c.field]]);
      expect(back.told[1]).toContain(c.said);
    }
  });
});

describe('mounted elements', () => {
  it('are counted per component and leave the request with the last one', () => {
    const widgets = [];
    widgets[5] = { type: T.DEC, id: 5 };
    const { ex } = makeExchange(widgets);
    ex.setActiveWidget(widgets[5], true);
    ex.setActiveWidget(widgets[5], true);
    ex.setActiveWidget(widgets[5], false);
    expect(withoutIdentity(ex.request())).toBe('update17/5,0,0,0,1/');
    ex.setActiveWidget(widgets[5], false);
    expect(withoutIdentity(ex.request())).toBe('update17/');
    ex.setActiveWidget({ id: 77, type: 'unknown' }, true);
    expect(withoutIdentity(ex.request())).toBe('update17/');
  });
});

describe('changes of the operator', () => {
  it('are sent when made, after their element left the page, and go out on a request of their own when the page goes', () => {
    const widgets = [];
    widgets[4417] = { type: T.DEC, id: 4417, value: '8854', dirty: 0 };
    widgets[8088] = { type: T.BOOL_SWITCH, id: 8088, dirty: 0 };
    const beacons = [];
    const { ex } = makeExchange(widgets, { sendBeacon: (url) => beacons.push(withoutIdentity(url)) > 0 });
    ex.setActiveWidget(widgets[4417], true);
    ex.setString(widgets[4417], '9000');
    ex.setActiveWidget(widgets[4417], false); // its page is gone
    ex.setBoolean(widgets[8088], true);
    expect(ex.leave()).toBe(true);
    expect(beacons).toEqual(['http://127.0.0.1:8080/update17/4417,0,0,0,1,0,57,48,48,48/8088,0,0,0,0,1/']);
    expect(withoutIdentity(ex.request())).toBe('update17/4417,0,0,0,1,0,57,48,48,48/8088,0,0,0,0,1/');
    widgets[4417].dirty = 0;
    widgets[8088].dirty = 0;
    expect(withoutIdentity(ex.request())).toBe('update17/');
    expect(ex.leave()).toBe(false);
    expect(beacons.length).toBe(1);
  });
});

describe('instance prefix', () => {
  it.each([
    ['/', '/'], ['/stream', '/'], ['/instance2/stream', '/instance2/'], ['/instance', '/'], ['/instancex/', '/'],
  ])('%s -> %s', (path, prefix) => expect(determineUrlInstancePrefix(path)).toBe(prefix));
});
