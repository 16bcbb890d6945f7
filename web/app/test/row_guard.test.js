import { describe, expect, it } from 'vitest';
import { AS_THEY_ARE, ROWS_MOVED_BEFORE, ROWS_MOVING, RowGuard } from '../src/row_guard.js';
import { Exchange, LIST_MOVED, LIST_REFUSED } from '../src/exchange.js';
import { WIDGETTYPE as T } from '../src/records.js';
import { FakeSocket, identities, quietLog, record, withoutIdentity } from './helpers.js';

describe('the rows a change was made on', () => {
  it('a change is stamped with the state drawn; the rows moved since when another state is drawn', () => {
    const g = new RowGuard();
    expect(g.stamp()).toBe(0);
    expect(g.drawn(7)).toBe(true);
    const stamp = g.stamp();
    expect([stamp, g.movedSince(stamp), g.drawn(7)]).toEqual([7, false, false]);
    expect(g.drawn(0x10002)).toBe(true);
    expect([g.movedSince(stamp), g.movedSince(g.stamp())]).toEqual([true, false]);
  });

  it('the page\'s own delete marks its rows and those after it until the reply to its request is drawn', () => {
    const g = new RowGuard();
    g.ownChange(1);
    expect([g.moving(0), g.moving(1), g.moving(2)]).toEqual([false, true, true]);
    expect(g.replied(5)).toBe(false); // not carried yet
    g.carried(6);
    g.ownChange(0); // a second one, not sent yet
    expect(g.replied(6)).toBe(true);
    expect([g.moving(0), g.own.length]).toEqual([true, 1]);
    g.carried(7);
    g.replied(7);
    expect([g.moving(0), g.own.length]).toEqual([false, 0]);
  });
});

// An exchange over a socket (or HTTP) whose replies the test writes, with
// the list of three rows drawn at state 40.
class FakeXhr {
  static all = [];
  constructor() { FakeXhr.all.push(this); }
  open(method, url) { Object.assign(this, { url: withoutIdentity(url), rawUrl: url }); }
  send() {}
  finish(status, body = []) {
    this.status = status;
    this.response = new Uint16Array(body).buffer;
    this.onload();
  }
}
const LIST = 6998;
const IP = 4317;
const PORT = 4417;
const listRecord = (count, state, flags = 0) =>
  record(T.LISTMANAGER, LIST, 0, [0, 0, 1, 3 | flags, state & 0xffff, state >>> 16, count.charCodeAt(0) * 256]);
const textWords = (text) => Array.from({ length: Math.ceil(text.length / 2) },
  (_, i) => text.charCodeAt(2 * i) * 256 + (text.charCodeAt(2 * i + 1) || 0));
const portRecord = (row, text, flags = 0) => record(T.DEC, PORT + row, 0, [0, 0, 1, 3 | flags, ...textWords(text)]);
// The records of rows that moved: row k shows "address:port" from the
// first row given on.
const rowRecords = (first, ...rows) => rows.flatMap((r, i) => {
  const [address, port] = r.split(':');
  return [...record(T.STRING, IP + first + i, 0, [0, 0, 1, 3, ...textWords(address)]), ...portRecord(first + i, port)];
});
const A = '127.0.0.1:22501';
const B = '127.0.0.2:22502';
const C = '127.0.0.3:22503';

function exchangeWithRows({ http = false } = {}) {
  const widgets = [];
  const list = { id: LIST, type: T.LISTMANAGER, value: '3', max: 100, dirty: 0 };
  widgets[LIST] = list;
  for (let k = 0; k < 3; k++) {
    widgets[IP + k] = { id: IP + k, type: T.STRING, value: '127.0.0.' + (k + 1), dirty: 0 };
    widgets[PORT + k] = { id: PORT + k, type: T.DEC, value: String(22501 + k), dirty: 0 };
  }
  for (let k = 3; k < 6; k++) {
    widgets[IP + k] = { id: IP + k, type: T.STRING, value: '', dirty: 0 };
    widgets[PORT + k] = { id: PORT + k, type: T.DEC, value: '0', dirty: 0 };
  }
  widgets[525] = { id: 525, type: T.DEC, value: '8080', dirty: 0 };
  const told = [];
  const frames = [];
  FakeSocket.all = [];
  FakeXhr.all = [];
  const ex = new Exchange({
    widgets, guiIndex: 17, websocketsSupported: !http, host: 'h', prefix: '/', WebSocket: FakeSocket,
    XMLHttpRequest: FakeXhr, pixelRatio: () => 1, nextFrame: (fn) => frames.push(fn), setInterval: () => {},
    reload: () => {}, log: quietLog(), tell: (t) => told.push(t), labelOf: () => 'Port',
  });
  ex.setListRows(list, Array.from({ length: 6 }, (_, k) => [IP + k, PORT + k]));
  ex.setActiveWidget(list, true);
  ex.start();
  const run = () => frames.shift()();
  let sent;
  let answer;
  if (http) {
    run();
    run();
    sent = () => FakeXhr.all.map((x) => new URL(x.url).pathname);
    answer = (...records) => { FakeXhr.all[FakeXhr.all.length - 1].finish(200, records.flat()); run(); };
  } else {
    run();
    FakeSocket.all[0].open();
    run();
    sent = () => FakeSocket.all[0].sent;
    answer = (...records) => { FakeSocket.all[0].answer(0, records.flat()); run(); };
  }
  // The list first drawn.
  answer(listRecord('3', 40));
  const last = () => sent()[sent().length - 1];
  return { ex, widgets, list, told, run, answer, sent, last };
}

describe('changes to rows in the exchange', () => {
  it('a change to a row goes after the state it was made on; one state named once for consecutive changes; ' +
    'a change made before the rows moved is sent as made', () => {
    const { ex, widgets, answer, last } = exchangeWithRows();
    expect(ex.rows.stamp()).toBe(40);
    const before = ex.rows.stamp();
    ex.setString(widgets[525], '8081');
    ex.setString(widgets[PORT + 1], '22507');
    ex.setString(widgets[PORT + 2], '22509');
    answer();
    expect(last()).toBe('/update17/525,0,0,0,0,0,56,48,56,49/6998,0,0,0,0,3,40/4418,0,0,0,0,0,50,50,53,48,55/' +
      '4419,0,0,0,0,0,50,50,53,48,57/6998,0,0,0,0/');
    // Another client deleted row 1: the next reply draws it. A change begun
    // before it is named with the rows it was made on.
    answer(listRecord('2', 41, LIST_MOVED));
    expect(ex.rows.stamp()).toBe(41);
    ex.setString(widgets[PORT], '22500', before);
    ex.setString(widgets[PORT + 1], '22508');
    answer();
    expect(last()).toBe('/update17/6998,0,0,0,0,3,40/4417,0,0,0,0,0,50,50,53,48,48/6998,0,0,0,0,3,41/' +
      '4418,0,0,0,0,0,50,50,53,48,56/6998,0,0,0,0/');
  });

  it('a text the server refused stays for its field with the reason, the operator is told by its row, the live ' +
    'value shows; one it applied settles', () => {
    const { ex, widgets, told, answer, last } = exchangeWithRows();
    ex.setString(widgets[PORT + 1], '22507', 39);
    ex.setString(widgets[PORT + 2], '22509');
    answer(listRecord('3', 40));
    expect(last()).toContain('6998,0,0,0,0,3,39/4418,');
    answer(portRecord(1, '22502', 4), portRecord(2, '22509'), listRecord('3', 40, LIST_MOVED));
    expect(widgets[PORT + 1]).toMatchObject({ value: '22502', dirty: 0, row_refused: { text: '22507', why: 'rows', row: 1, sent: true } });
    expect(widgets[PORT + 2]).toMatchObject({ value: '22509', dirty: 0 });
    expect(widgets[PORT + 2].row_refused).toBeUndefined();
    expect(told).toEqual([`"22507" was not applied to Port in row 2: ${ROWS_MOVED_BEFORE}; ${B} is still row 2, and ` +
      'the text is kept in its field there']);
    expect(ex.status.writesWaiting).toBe(0);
  });

  // Another client deleted row 1 while row 2's port was typed: the text
  // goes with B, now row 1, never into row 2's field beside C; where B
  // itself is gone, the notice alone keeps it.
  it('a refused text goes to the row of the destination it was typed for, or where that is gone, stays in the notice', () => {
    for (const deleted of [1, 2]) {
      const { ex, widgets, told, answer } = exchangeWithRows();
      const meant = ex.destinationOf(widgets[PORT + 1]);
      ex.setString(widgets[PORT + 1], '22507', 40, meant);
      answer(listRecord('3', 40));
      const left = deleted === 1 ? [B, C] : [A, C];
      answer(listRecord('2', 41, LIST_MOVED), portRecord(1, left[1].split(':')[1], 4), rowRecords(0, ...left));
      expect(widgets[PORT + 1].row_refused).toBeUndefined();
      if (deleted === 1) {
        expect(widgets[PORT].row_refused).toMatchObject({ text: '22507', row: 1, meant: { address: '127.0.0.2', port: '22502' } });
        expect(told).toEqual([`"22507" was not applied to Port in row 2: ${ROWS_MOVED_BEFORE}; ${B} is row 1 now, ` +
          'and the text is kept in its field there']);
      } else {
        expect(widgets[PORT].row_refused).toBeUndefined();
        expect(told).toEqual([`"22507" was not applied to Port in row 2: ${ROWS_MOVED_BEFORE}; ${B} is no longer in ` +
          'the list, so the text is kept only in this notice']);
      }
    }
  });

  // The field that keeps a text learns which notice says so (it takes that
  // notice down once the text leaves it); a text whose row stops showing its
  // destination (another client wrote the row's address or port in place)
  // goes to the row that shows it, or to a notice of its own.
  it('a kept text carries the key of the notice that says where it is kept; moved on, it goes to the row that shows ' +
    'its destination, or to a notice that keeps it', () => {
    const { ex, widgets, told, answer } = exchangeWithRows();
    const meant = ex.destinationOf(widgets[PORT + 1]);
    ex.setString(widgets[PORT + 1], '22507', 40, meant);
    answer(listRecord('3', 40));
    answer(listRecord('2', 41, LIST_MOVED), portRecord(1, '22503', 4), rowRecords(0, B, C));
    const kept = widgets[PORT].row_refused;
    expect(kept).toMatchObject({ text: '22507', row: 1, notice: 1 });
    expect(told[0]).toMatch(new RegExp(`; ${B} is row 1 now, and the text is kept in its field there$`));
    // Row 2 rewritten as B elsewhere (row 1 as A): the text follows B.
    answer(rowRecords(0, A, B));
    ex.moveKept(widgets[PORT], kept);
    expect(told[1]).toBe(`"22507", kept for Port of ${B} in row 1: the rows changed again; ${B} is row 2 now, and the ` +
      'text is kept in its field there');
    expect(widgets[PORT + 1].row_refused).toMatchObject({ text: '22507', row: 0, notice: 2, meant: kept.meant });
    // Row 2 rewritten in place again: B is nowhere; the notice keeps the text.
    answer(rowRecords(1, '127.0.0.9:22502'));
    ex.moveKept(widgets[PORT + 1], widgets[PORT + 1].row_refused);
    expect(told[2]).toBe(`"22507", kept for Port of ${B} in row 2: the rows changed again; ${B} is no longer in the ` +
      'list, so the text is kept only in this notice');
    expect(ex.keptTold).toEqual([]);
  });

  it('a delete names the rows as drawn when clicked and marks the rows it moves until its reply; one refused is ' +
    'told by its row; a second click while the first waits to be sent is refused at once', () => {
    const { ex, list, told, answer, last } = exchangeWithRows();
    expect(ex.removeListItem(list, 1)).toBe(true);
    expect(ex.removeListItem(list, 1)).toBe(false);
    expect(told).toEqual([`Row 2 was not deleted: ${ROWS_MOVING}`]);
    expect([ex.rows.moving(0), ex.rows.moving(1)]).toEqual([false, true]);
    answer(listRecord('3', 40));
    expect(last()).toBe('/update17/6998,0,0,0,0,3,40/6998,0,0,0,0,1,1,0/');
    // Sent: a second delete goes too, on the same rows as drawn (B again).
    expect(ex.removeListItem(list, 1)).toBe(true);
    answer(listRecord('2', 41, LIST_MOVED), rowRecords(1, C));
    expect([ex.rows.moving(1), ex.rows.stamp()]).toEqual([true, 41]);
    expect(last()).toContain('6998,0,0,0,0,3,40/6998,0,0,0,0,1,1,0/');
    answer(listRecord('2', 41, LIST_MOVED | LIST_REFUSED));
    // B is gone, by this page's first delete: the page says so, and not
    // that row 2 was not deleted, nor that another client removed it.
    expect(told.slice(1)).toEqual([`${B} (row 2) is no longer in the list: this page's "Delete row 2" clicked ` +
      `before removed it, and this "Delete row 2", clicked while that one was on its way, applied nothing${AS_THEY_ARE}`]);
    expect(ex.rows.moving(1)).toBe(false);
    // Refused while its destination is still there: said so, with its row.
    expect(ex.removeListItem(list, 1)).toBe(true);
    answer(listRecord('2', 41));
    answer(listRecord('3', 42, LIST_MOVED | LIST_REFUSED), rowRecords(0, '127.0.0.9:22509', A, C));
    expect(told.slice(2)).toEqual([`Row 2 was not deleted: ${ROWS_MOVED_BEFORE}; ${C} is row 3 now`]);
  });

  // (Even where this page had deleted B itself before, on other rows drawn.)
  it('a delete refused because another client removed its row says it was removed elsewhere', () => {
    const { ex, list, told, answer } = exchangeWithRows();
    answer(listRecord('3', 40));
    expect(ex.removeListItem(list, 1)).toBe(true);
    answer(listRecord('3', 40));
    answer(listRecord('2', 41, LIST_MOVED), rowRecords(1, C));
    // B back in row 2 (another client), drawn; deleted again here, while
    // another client removes it first.
    answer(listRecord('3', 42, LIST_MOVED), rowRecords(1, B, C));
    expect(ex.removeListItem(list, 1)).toBe(true);
    answer(listRecord('3', 42));
    answer(listRecord('2', 43, LIST_MOVED | LIST_REFUSED), rowRecords(1, C));
    expect(told).toEqual([`${B} (row 2) is no longer in the list: it was removed elsewhere before this page's ` +
      `"Delete row 2" arrived, which applied nothing${AS_THEY_ARE}`]);
  });

  it('each click on "Add item" adds a row at the end as drawn: one clicked while an add or delete of the page is ' +
    'under way goes once that is answered and drawn; none passes the list\'s size', () => {
    const { ex, list, told, answer, last, sent } = exchangeWithRows();
    list.max = 5;
    for (let i = 0; i < 3; i++) expect(ex.addListItem(list)).toBe(true);
    expect(ex.addsWaiting).toBe(2);
    answer(listRecord('3', 40));
    expect(last()).toContain('6998,0,0,0,0,3,40/6998,0,0,0,0,2,3,0/');
    answer(listRecord('4', 41, LIST_MOVED)); // the first add drawn: the second made on the rows as drawn now
    expect([list.list_index, ex.addsWaiting]).toEqual([4, 1]);
    answer(listRecord('4', 41));
    expect(last()).toContain('6998,0,0,0,0,3,41/6998,0,0,0,0,2,4,0/');
    answer(listRecord('5', 42, LIST_MOVED));
    expect(told).toEqual(['No row was added: the list holds at most 5 rows']);
    expect(ex.addsWaiting).toBe(0);
    expect(sent().filter((t) => t.includes(',0,0,0,0,2,')).length).toBe(2);

    // An add clicked while a delete of the page waits to be sent waits for it.
    const t = exchangeWithRows();
    expect(t.ex.removeListItem(t.list, 0)).toBe(true);
    expect(t.ex.addListItem(t.list)).toBe(true);
    t.answer(listRecord('3', 40));
    expect(t.last()).toContain('6998,0,0,0,0,3,40/6998,0,0,0,0,1,0,0/');
    t.answer(listRecord('2', 41, LIST_MOVED));
    t.answer(listRecord('2', 41));
    expect(t.last()).toContain('6998,0,0,0,0,3,41/6998,0,0,0,0,2,2,0/');
    expect(t.told).toEqual([]);
  });

  it('over HTTP a request without an answer goes again as it was, its identity too; what the server did with ' +
    'its first arrival is what the page says', () => {
    const { ex, list, widgets, told, answer, sent, run } = exchangeWithRows({ http: true });
    ex.setString(widgets[PORT + 2], '22509');
    ex.removeListItem(list, 1);
    answer(listRecord('3', 40));
    const first = sent()[sent().length - 1];
    expect(first).toBe('/update17/6998,0,0,0,0,3,40/4419,0,0,0,0,0,50,50,53,48,57/6998,0,0,0,0,1,1,0/');
    FakeXhr.all[FakeXhr.all.length - 1].finish(0); // the answer was lost
    run();
    expect(sent()[sent().length - 1]).toBe(first);
    const [one, two] = identities(FakeXhr.all.slice(-2).map((x) => x.rawUrl));
    expect(one).toBeGreaterThan(0);
    expect(two).toBe(one);
    // Its first sending had acted: the server answers the second with that
    // outcome (nothing refused) and the rows as they are; nothing to tell.
    answer(portRecord(1, '22509'), listRecord('2', 41, LIST_MOVED));
    answer(listRecord('2', 41), rowRecords(0, A, '127.0.0.3:22509'));
    expect(told).toEqual([]);
    expect(ex.rows.stamp()).toBe(41);
    expect(widgets.some((w) => w && w.row_refused)).toBe(false);
    // A refusal of a request sent again is its first arrival's: told as any.
    const t = exchangeWithRows({ http: true });
    t.ex.removeListItem(t.list, 1);
    t.answer(listRecord('3', 40));
    FakeXhr.all[FakeXhr.all.length - 1].finish(0);
    t.run();
    t.answer(listRecord('4', 41, LIST_MOVED | LIST_REFUSED));
    t.answer(listRecord('4', 41), rowRecords(0, '127.0.0.9:22509', A, B, C));
    expect(t.told).toEqual([`Row 2 was not deleted: ${ROWS_MOVED_BEFORE}; ${B} is row 3 now`]);
  });

  it('over the socket a lost answer sends the same request again (over HTTP), its identity too; the next new ' +
    'request asks for every shown element', () => {
    const { ex, list, widgets, answer, run } = exchangeWithRows();
    ex.setString(widgets[PORT + 2], '22509');
    ex.removeListItem(list, 1);
    answer(listRecord('3', 40));
    const socket = FakeSocket.all[0];
    socket.fail(1006);
    run(); // the exchange goes on over HTTP
    expect(new URL(FakeXhr.all[0].url).pathname).toBe(socket.sent[socket.sent.length - 1]);
    expect(identities([new URL(FakeXhr.all[0].rawUrl).pathname])).toEqual(identities(socket.raw.slice(-1)));
    FakeXhr.all[0].finish(200, [...portRecord(1, '22509'), ...listRecord('2', 41, LIST_MOVED)]);
    run();
    expect(new URL(FakeXhr.all[1].url).pathname).toBe('/update17/6998,0,0,0,1/');
    expect(identities([new URL(FakeXhr.all[1].rawUrl).pathname])).not.toEqual(identities(socket.raw.slice(-1)));
  });

  it('after a lost answer the rows keep the state drawn until a reply that carries every shown element is read', () => {
    const { ex, run, answer, last } = exchangeWithRows({ http: true });
    answer(listRecord('3', 40));
    FakeXhr.all[FakeXhr.all.length - 1].finish(0); // lost: the server counted its records as shown
    run();
    // The request sent again is answered with what changed since: the new
    // state, but not the rows' records the lost answer carried.
    answer(listRecord('2', 41, LIST_MOVED));
    expect(ex.rows.stamp()).toBe(40);
    expect(last()).toBe('/update17/6998,0,0,0,1/');
    answer(listRecord('2', 41), portRecord(0, '22502'), portRecord(1, '22503'));
    expect(ex.rows.stamp()).toBe(41);
  });

  // The server acted on an add whose answer was lost: the reply to it sent
  // again has the new state, but the rows as drawn stay until the resync's
  // reply is read. An add made on the state drawn before would be refused
  // (it names a row the first add moved), so it waits for that reply.
  it('after a lost answer to an add, the adds clicked before or meanwhile go once the resync\'s reply is drawn, ' +
    'each on the rows as it drew them', () => {
    for (const clickedMeanwhile of [false, true]) {
      const { ex, list, told, answer, last, run } = exchangeWithRows({ http: true });
      const clicks = clickedMeanwhile ? 1 : 2;
      for (let i = 0; i < clicks; i++) ex.addListItem(list);
      answer(listRecord('3', 40));
      expect(last()).toContain('6998,0,0,0,0,3,40/6998,0,0,0,0,2,3,0/');
      FakeXhr.all[FakeXhr.all.length - 1].finish(0); // lost: the server had added the row
      run();
      answer(listRecord('4', 41, LIST_MOVED)); // its first arrival's outcome: added
      if (clickedMeanwhile) ex.addListItem(list);
      expect(ex.addsWaiting).toBe(1);
      expect(last()).toBe('/update17/6998,0,0,0,1/');
      answer(listRecord('4', 41), portRecord(3, '8854'));
      expect([list.list_index, ex.addsWaiting]).toEqual([4, 0]);
      answer();
      expect(last()).toContain('6998,0,0,0,0,3,41/6998,0,0,0,0,2,4,0/');
      answer(listRecord('5', 42, LIST_MOVED));
      expect([ex.addsWaiting, told]).toEqual([0, []]);
    }
  });

  // The page draws the rows from their declaration (/objects.js) until its
  // first reply comes: a row's switch clicked meanwhile names the state
  // declared with them, not "none" (which the server refuses).
  it('a change to a row before the first reply names the state the rows were declared with', () => {
    FakeSocket.all = [];
    const frames = [];
    const widgets = [];
    const list = { id: LIST, type: T.LISTMANAGER, value: '3', list_state: 39, dirty: 0 };
    widgets[LIST] = list;
    widgets[4217] = { id: 4217, type: T.BOOL_SWITCH, value: false, dirty: 0 };
    const ex = new Exchange({
      widgets, guiIndex: 17, websocketsSupported: true, host: 'h', prefix: '/', WebSocket: FakeSocket,
      pixelRatio: () => 1, nextFrame: (fn) => frames.push(fn), log: quietLog(), tell: () => {},
    });
    ex.setListRows(list, [[4217], [4218], [4219]]);
    expect(ex.rows.stamp()).toBe(39);
    ex.setBoolean(widgets[4217], true);
    ex.start();
    frames.shift()();
    FakeSocket.all[0].open();
    frames.shift()();
    expect(FakeSocket.all[0].sent).toEqual(['/update17/6998,0,0,0,0,3,39/4217,0,0,0,0,1/']);
    // A page shown again later keeps the state it drew last.
    list.list_state = 45;
    ex.setListRows(list, [[4217], [4218], [4219]]);
    expect(ex.rows.stamp()).toBe(39);
  });

  it('the changes a page sends as it goes name the rows they were made on', () => {
    const beacons = [];
    const { ex, widgets } = exchangeWithRows();
    ex.env.sendBeacon = (url) => beacons.push(withoutIdentity(url)) > 0;
    ex.setString(widgets[PORT], '9000');
    expect(ex.leave()).toBe(true);
    expect(beacons).toEqual(['http://h/update17/6998,0,0,0,0,3,40/4417,0,0,0,0,0,57,48,48,48/']);
  });
});
