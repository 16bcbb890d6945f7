import { describe, expect, it } from 'vitest';
import {
  ROWS_JUST_MOVED, ROWS_MOVED, ROWS_MOVED_BEFORE, ROWS_MOVING, ROWS_SETTLE_MS, RowGuard,
} from '../src/row_guard.js';
import { Exchange, LIST_MOVED, LIST_REFUSED } from '../src/exchange.js';
import { WIDGETTYPE as T } from '../src/records.js';
import { FakeSocket, quietLog, record } from './helpers.js';

// A guard on a clock the test moves.
function guard() {
  const clock = { t: 10000 };
  const g = new RowGuard(() => clock.t);
  g.replied(0, { seen: true }, 100); // the list was shown
  return { g, clock };
}

describe('the rows a change was made on', () => {
  it('a change goes unless its row moved since it began, moved just before, or moves under this page', () => {
    const cases = [
      // [what happens, row changed, why]
      ['nothing moved', () => {}, 1, ''],
      ['another page moved the rows while typing', (g) => g.replied(1, { seen: true, moved: true }, 100), 1, ROWS_MOVED],
      ['this page deleted row 1, not shown yet', (g) => g.ownChange(0, true, 5), 1, ROWS_MOVING],
      ['this page deleted row 3, row 1 is above it', (g) => g.ownChange(2, true, 5), 0, ''],
    ];
    for (const [name, happen, row, why] of cases) {
      const { g } = guard();
      const stamp = g.stamp();
      happen(g);
      expect([name, g.why(row, stamp, 9)]).toEqual([name, why]);
    }
  });

  it('a change made before this page\'s delete goes ahead of it, on the rows as they stood', () => {
    const { g } = guard();
    const stamp = g.stamp();
    g.ownChange(0, true, 5);
    expect(g.why(1, stamp, 4)).toBe('');
    expect(g.why(1, stamp, 6)).toBe(ROWS_MOVING);
  });

  it('rows that moved take changes again a second after the move showed; an add moves no row on screen', () => {
    const { g, clock } = guard();
    g.ownChange(0, true, 1);
    g.own.request = 3;
    g.replied(3, { seen: true, moved: true }, 100);
    expect(g.own).toBe(null);
    expect(g.moving(1)).toBe(true);
    clock.t += ROWS_SETTLE_MS - 1;
    expect(g.why(1, g.stamp())).toBe(ROWS_JUST_MOVED);
    clock.t += 1;
    expect([g.why(1, g.stamp()), g.moving(1)]).toEqual(['', false]);

    g.ownChange(3, false, 2);
    g.own.request = 4;
    g.replied(4, { seen: true, moved: true }, 100);
    expect([g.why(3, g.stamp()), g.why(0, g.stamp()), g.moving(3)]).toEqual(['', '', false]);
  });

  it('a move another page made, or one refused with this page\'s, moves every row; the first showing moves none', () => {
    const { g } = guard();
    g.ownChange(5, true, 1);
    g.own.request = 2;
    g.replied(2, { seen: true, moved: true, refused: true }, 100);
    expect(g.why(0, g.stamp())).toBe(ROWS_JUST_MOVED);

    const fresh = new RowGuard(() => 0);
    fresh.replied(1, { seen: true, moved: true }, 100);
    expect(fresh.moves).toBe(0);
    // A list shown again after another page of the application: its rows
    // moved, but nothing on screen was aimed at before.
    fresh.replied(2, { seen: true, moved: true, fresh: true }, 100);
    expect([fresh.moves, fresh.why(0, { moves: 0, at: 0 }), fresh.why(0, fresh.stamp())]).toEqual([1, ROWS_MOVED, '']);
  });
});

// An exchange over a socket whose replies the test writes.
function exchangeWithRows() {
  const widgets = [];
  const list = { id: 6998, type: T.LISTMANAGER, value: '3', max: 100, dirty: 0 };
  widgets[6998] = list;
  for (let k = 0; k < 3; k++) widgets[4417 + k] = { id: 4417 + k, type: T.DEC, value: String(22501 + k), dirty: 0 };
  const told = [];
  const frames = [];
  const clock = { t: 50000 };
  FakeSocket.all = [];
  const ex = new Exchange({
    widgets, guiIndex: 17, websocketsSupported: true, host: 'h', prefix: '/', WebSocket: FakeSocket,
    pixelRatio: () => 1, nextFrame: (fn) => frames.push(fn), setInterval: () => {}, setTimeout: () => {},
    reload: () => {}, log: quietLog(), now: () => clock.t, tell: (t) => told.push(t), labelOf: () => 'Port',
  });
  ex.setListRows(list, [[4417], [4418], [4419]]);
  ex.setActiveWidget(list, true);
  ex.start();
  const run = () => frames.shift()();
  run();
  FakeSocket.all[0].open();
  run();
  const socket = FakeSocket.all[0];
  const listRecord = (count, flags) => record(T.LISTMANAGER, 6998, 0, [0, 0, 1, 3 | flags, count.charCodeAt(0) * 256]);
  // The list first shown.
  socket.answer(0, listRecord('3', 0));
  run();
  return { ex, widgets, list, told, run, socket, clock, listRecord };
}

describe('changes to rows in the exchange', () => {
  it('a port committed while a reply brought the rows moved goes no further; the operator is told by its row', () => {
    const { ex, widgets, told, run, socket, clock, listRecord } = exchangeWithRows();
    clock.t += 5000;
    const stamp = ex.rows.stamp();
    // Another page deleted row 1: the reply in flight says so.
    socket.answer(0, listRecord('2', LIST_MOVED));
    ex.setString(widgets[4418], '22507', stamp);
    const before = socket.sent.length;
    run();
    expect(socket.sent.slice(before).join('')).not.toMatch(/4418,0,0,0,0,0,/);
    expect(told).toEqual([`"22507" was not sent to Port in row 2: ${ROWS_MOVED}`]);
    expect(widgets[4418].dirty).toBe(0);
  });

  it('what the server refused is told by its rows; a delete waits until its rows are shown', () => {
    const { ex, widgets, list, told, run, socket, clock, listRecord } = exchangeWithRows();
    clock.t += 5000;
    ex.setString(widgets[4418], '22508');
    expect(ex.removeListItem(list, 0)).toBe(true);
    // A second delete before the first is shown is refused at once.
    expect(ex.removeListItem(list, 0)).toBe(false);
    expect(told).toEqual([`Row 1 was not deleted: ${ROWS_MOVING}`]);
    socket.answer(0, listRecord('3', 0));
    run();
    const request = socket.sent[socket.sent.length - 1];
    expect(request.indexOf('4418,0,0,0,0,0,')).toBeLessThan(request.indexOf('6998,0,0,0,0,1,0,0/'));
    // The server refused both: another page had moved the rows.
    socket.answer(0, listRecord('2', LIST_MOVED | LIST_REFUSED));
    run();
    expect(told.slice(1)).toEqual([
      `"22508" was not applied to Port in row 2: ${ROWS_MOVED_BEFORE}`,
      `Row 1 was not deleted: ${ROWS_MOVED_BEFORE}`,
    ]);
    expect(ex.rows.own).toBe(null);
  });

  it('the count a reply brings is taken while a delete of the page waits to be sent', () => {
    const { ex, list, told, run, socket, clock, listRecord } = exchangeWithRows();
    clock.t += 5000;
    ex.removeListItem(list, 1);
    // Another page deleted a row before the delete went: it is not sent.
    socket.answer(0, listRecord('2', LIST_MOVED));
    run();
    expect([list.value, list.dirty]).toEqual(['2', 0]);
    expect(socket.sent[socket.sent.length - 1]).not.toContain('6998,0,0,0,0,1,');
    expect(told).toEqual([`Row 2 was not deleted: ${ROWS_MOVED}`]);
  });

  it('"Add item" adds at the end the request finds', () => {
    const { ex, list, run, socket, listRecord } = exchangeWithRows();
    ex.addListItem(list);
    list.value = '4'; // another page's add came in meanwhile
    socket.answer(0, listRecord('4', LIST_MOVED));
    run();
    expect(socket.sent[socket.sent.length - 1]).toContain('6998,0,0,0,0,2,4,0/');
  });
});
