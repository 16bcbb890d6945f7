import { describe, expect, it } from 'vitest';
import {
  buildLeavingRequest, buildRequest, settleWrites, decodeReply, WIDGETTYPE as T, wordsToText, writePending,
} from '../src/records.js';
import { ascii, packText, quietLog, record, words } from './helpers.js';

const ACTIVE_EDITABLE = 3;

function decodeOne(widget, reply, id = 7) {
  const widgets = [];
  widgets[id] = widget;
  const log = quietLog();
  const n = decodeReply(words(reply), { widgets, log });
  return { widget, n, log };
}

describe('record decoding, one record of every widget type', () => {
  const receiverColumns = [5, 0x8000, 65526, 0x8003];
  const cases = [
    {
      name: 'switch', widget: { type: T.BOOL_SWITCH, dirty: 0 },
      reply: record(T.BOOL_SWITCH, 7, 0, [0, 0, 1, ACTIVE_EDITABLE, 1]),
      expect: { value: true, enabled: true, active: true, editable: true },
    },
    {
      name: 'check box, inactive', widget: { type: T.BOOL_CHECK, dirty: 0, value: true },
      reply: record(T.BOOL_CHECK, 7, 0, [0, 0, 1, 0, 0]),
      expect: { value: false, active: false, editable: false },
    },
    {
      name: 'status', widget: { type: T.BOOL_STATUS, dirty: 0 },
      reply: record(T.BOOL_STATUS, 7, 0, [0, 0, 0, 1, 2]),
      expect: { value: true, enabled: false, active: true },
    },
    {
      // "abc" goes out as 0x6162 0x6300 with length word 7.
      name: 'text', widget: { type: T.STRING, dirty: 0 },
      reply: [T.STRING, 7, 7, 0, 0, 0, 1, 3, 0x6162, 0x6300, 9999],
      expect: { value: 'abc' },
    },
    {
      name: 'text with the micro sign byte', widget: { type: T.STRING, dirty: 0 },
      reply: record(T.STRING, 7, 0, [0, 0, 1, 3, ...packText([...ascii('5 '), 181, ...ascii('s')])]),
      expect: { value: '5 \u00b5s' },
    },
    {
      name: 'decimal', widget: { type: T.DEC, dirty: 0 },
      reply: record(T.DEC, 7, 0, [0, 0, 1, 3, ...packText(ascii('9000'))]),
      expect: { value: '9000' },
    },
    {
      name: 'hexadecimal', widget: { type: T.HEX, dirty: 0 },
      reply: record(T.HEX, 7, 0, [0, 0, 1, 1, ...packText(ascii('1F'))]),
      expect: { value: '1F', editable: false },
    },
    {
      // The list's state (70,001 as two words, low first) before its count.
      name: 'list manager', widget: { type: T.LISTMANAGER, dirty: 0 },
      reply: record(T.LISTMANAGER, 7, 0, [0, 0, 1, 3, 4465, 1, ...packText(ascii('2'))]),
      expect: { value: '2', list_state: 70001 },
    },
    {
      // Option value -1 as its two 16-bit halves, low first.
      name: 'option list', widget: { type: T.ENUM, dirty: 0 },
      reply: record(T.ENUM, 7, 0, [1, 3, 65535, 65535]),
      expect: { value: -1, enabled: true, editable: true },
    },
    {
      name: 'option list with actions', widget: { type: T.ENUMACTION2, dirty: 0 },
      reply: record(T.ENUMACTION2, 7, 0, [1, 1, 5, 1]),
      expect: { value: 65541 },
    },
    { name: 'button', widget: { type: T.BUTTON }, reply: record(T.BUTTON, 7, 0, [1, 3]), expect: { enabled: true, editable: true } },
    { name: 'heading', widget: { type: T.HEADER }, reply: record(T.HEADER, 7, 0, [0, 1]), expect: { enabled: false, active: true } },
    { name: 'dB scale', widget: { type: T.DISPLAYDBS }, reply: record(T.DISPLAYDBS, 7, 0, [1, 1]), expect: { active: true } },
    {
      // Position 250 of 1000, preset default 500 of 1000; value texts "2.5 dB" and "2.5".
      name: 'slider', widget: { type: T.SLIDER, dirty: 0, text: { label: ['Gain'], value: [] } },
      reply: record(T.SLIDER, 7, 0, [0, 0, 1, 3, 1000, 0, 250, 0, 500, 0,
        6, ...packText(ascii('2.5 dB')), 3, ...packText(ascii('2.5'))]),
      expect: { value: 0.25, preset_default_value: 0.5, number_slider_pos: 1000, current_slider_pos: 250 },
      check: (w) => {
        expect(w.text.value[0]).toBe('2.5 dB');
        expect(w.text.value_number).toBe('2.5');
      },
    },
    {
      // Levels are word / 16384; 0xFFFF stands for no bar.
      name: 'one-channel meter', widget: { type: T.DISPLAYONE },
      reply: record(T.DISPLAYONE, 7, 0, [0, 0, 1, 1, 6, 1, 8192, 0xffff, 16384, 4096, 2, 0]),
      expect: { dbs: 6, align_right: 1 },
      check: (w) => expect(w.value).toEqual({ main: 0.5, extra: -1, overlay: 1, median: 0.25, color_scheme: 2, error: '' }),
    },
    {
      name: 'two-channel meter with gate levels', widget: { type: T.DISPLAYTWO, color: 0 },
      reply: record(T.DISPLAYTWO, 7, 0, [0, 0, 1, 1, 3, 0, 8192, 16384, 0xffff, 0xffff, 4096, 8192, 0, 0, 1, 65535, 3]),
      expect: {},
      check: (w) => {
        expect(w.value[0]).toEqual({ main: 0.5, extra: -1, overlay: -1, median: 0, gate: 0.25, color_scheme: -1 });
        expect(w.value[1]).toEqual({ main: 1, extra: -1, overlay: -1, median: 0, gate: 0.5, color_scheme: 3 });
        expect(w.value_average.main).toBe(0.75);
      },
    },
    {
      name: 'centre-zero meter (colour 27)', widget: { type: T.DISPLAYTWO, color: 27 },
      reply: record(T.DISPLAYTWO, 7, 0, [0, 0, 1, 1, 3, 0, 12288, 4096, 4096, 4096, 0, 0, 0, 0, 0, 0, 0]),
      expect: { origin: 0.5 },
      check: (w) => {
        expect(w.value[0].main).toBe(0.25);
        expect(w.value[1].main).toBe(-0.25);
        expect(w.value[0].extra).toBe(-1);
      },
    },
    {
      // Slot 3 repeated three times, slot 5 empty.
      name: 'message board', widget: { type: T.ORBECKKOEKERROR },
      reply: record(T.ORBECKKOEKERROR, 7, 0, [0, 0, 1, 1, 3, 3, 5, ...packText(ascii('hello')), 5, 0]),
      expect: {},
      check: (w) => {
        expect(w.errors[3]).toMatchObject({ text: 'hello', id: 3, count: 3 });
        expect(w.errors[5]).toMatchObject({ text: '', id: 5, count: 0 });
      },
    },
    {
      // Width 4, first column 2: columns 2 and 3 carried; time span 2048 = 1 s.
      name: 'scope', widget: { type: T.WAVE, view: [{}] },
      reply: record(T.WAVE, 7, 0, [4, 10, 1, 1, 0, 2, 2, 2048,
        1, 2, 3, 7, 8, 9, 0, 9999, 2, 3, 4, 6, 7, 8, 1, 9998]),
      expect: { display_seconds: 1 },
      check: (w) => {
        const v = w.view[0];
        expect([v.recordWidth, v.recordHeight, v.scroll, v.firstColumn, v.hasColumns]).toEqual([4, 10, 2, 2, true]);
        expect(Array.from(v.columns[0])).toEqual([0, 0, 1, 2]);
        expect(Array.from(v.columns[7])).toEqual([0, 0, 9999, 9998]);
      },
    },
    {
      name: 'spectrum', widget: { type: T.MPX, view: [{}, {}] },
      reply: record(T.MPX, 7, 1, [2, 9, 1, 1, 1, 2, 3, 9, 9, 9, 9999, 9999, 9999, 10000, 10000, 10000]),
      expect: {},
      check: (w) => {
        expect(w.view[1].columns.map((c) => Array.from(c))).toEqual([[1, 9999], [2, 9999], [3, 9999], [9, 10000], [9, 10000], [9, 10000]]);
        expect(w.view[0].columns).toBeUndefined();
      },
    },
    {
      name: 'receiver', widget: { type: T.KOVALINKRECEIVER, view: [{}] },
      reply: record(T.KOVALINKRECEIVER, 7, 0, [1, 30, 1, 1, ...receiverColumns]),
      expect: {},
      check: (w) => expect(w.view[0].columns.map((c) => c[0])).toEqual(receiverColumns),
    },
  ];
  it.each(cases)('$name', ({ widget, reply, expect: fields, check }) => {
    const { n, log } = decodeOne(widget, reply);
    expect(n).toBe(1);
    expect(log.lines.error).toEqual([]);
    expect(widget).toMatchObject(fields);
    if (check) check(widget);
  });

  it('a secret that is set reads "*": the text typed into it stays; one the server empties empties its field', () => {
    const secret = (value) => ({ id: 11286, type: T.STRING, dirty: 0, value });
    const set = (w) => decodeOne(w, record(T.STRING, 11286, 0, [0, 0, 1, ACTIVE_EDITABLE, ...packText(ascii('*'))]), 11286).widget;
    const emptied = (w) => decodeOne(w, record(T.STRING, 11286, 0, [0, 0, 1, ACTIVE_EDITABLE]), 11286).widget;
    expect(set(secret('xyz')).value).toBe('xyz');
    expect(set(secret('')).value).toBe('*');
    expect(emptied(secret('xyz')).value).toBe('');
    // Any other text shows what the server holds.
    expect(decodeOne({ type: T.STRING, dirty: 0, value: 'a' }, record(T.STRING, 7, 0, [0, 0, 1, 3, ...packText(ascii('*'))])).widget.value)
      .toBe('*');
  });

  it('a canvas is editable only when the page declared it so, whatever its records say', () => {
    // The scope is declared zoomable, not editable; its records carry the
    // element's editable flag all the same.
    const scopeRecord = record(T.WAVE, 7, 0, [4, 10, 1, ACTIVE_EDITABLE]);
    const scope = decodeOne({ type: T.WAVE, editable: false, zoomable: true, view: [{}] }, scopeRecord).widget;
    expect([scope.active, scope.editable]).toEqual([true, false]);
    decodeOne(scope, scopeRecord);
    expect(scope.editable).toBe(false);
    const curve = decodeOne({ type: T.WAVE, editable: true, view: [{}] }, scopeRecord).widget;
    expect(curve.editable).toBe(true);
    decodeOne(curve, record(T.WAVE, 7, 0, [4, 10, 1, 1]));
    expect(curve.editable).toBe(false);
  });

  it('a canvas record for a view the page does not have is skipped whole', () => {
    const { widget, log } = decodeOne({ type: T.MPX, view: [{}] }, record(T.MPX, 7, 3, [1, 9, 1, 1, 1, 2, 3, 4, 5, 6]));
    expect(widget.view[0].columns).toBeUndefined();
    expect(log.lines.error.join()).toContain('has an undefined view for idx=3');
  });
});

describe('the answer of a press to the page that pressed', () => {
  // After the button's flags: 1 when the press made its key (0 when it did
  // nothing), the text's bytes, the text.
  const answered = (done, text) => record(T.BUTTON, 7, 0, [1, ACTIVE_EDITABLE, done, text.length,
    ...packText(ascii(text))]);
  it('is handed on with what the press did, and the record decodes whole', () => {
    for (const [done, text] of [[1, 'Activate hash: the key typed in New hash is now the stream key.'],
      [0, 'Activate hash did nothing: New hash is empty.']]) {
      const widgets = [];
      widgets[7] = { type: T.BUTTON };
      widgets[8] = { type: T.STRING, dirty: 0 };
      const told = [];
      const log = quietLog();
      decodeReply(words(answered(done, text), record(T.STRING, 8, 0, [0, 0, 1, 3, ...packText(ascii('next'))])),
        { widgets, log, onPressAnswer: (w, t, d) => told.push([w, t, d]) });
      expect(told).toEqual([[widgets[7], text, done === 1]]);
      expect(widgets[7].enabled).toBe(true);
      expect(widgets[8].value).toBe('next');
      expect(log.lines.error).toEqual([]);
    }
  });
  it('a button record without one tells nothing', () => {
    const told = [];
    const widgets = [];
    widgets[7] = { type: T.BUTTON };
    decodeReply(words(record(T.BUTTON, 7, 0, [1, 3])), { widgets, log: quietLog(), onPressAnswer: () => told.push(1) });
    expect(told).toEqual([]);
  });
});

describe('a record with a wrong length word', () => {
  it('is reported, and the records after it still decode', () => {
    const widgets = [];
    widgets[10] = { type: T.BOOL_SWITCH, dirty: 0 };
    widgets[11] = { type: T.STRING, dirty: 0 };
    widgets[12] = { type: T.ENUM, dirty: 0 };
    const broken = record(T.BOOL_SWITCH, 10, 0, [0, 0, 1, 3, 1]);
    broken[1] += 4; // four words more than the record holds
    const log = quietLog();
    decodeReply(words(broken, record(T.STRING, 11, 0, [0, 0, 1, 3, ...packText(ascii('ok'))]),
      record(T.ENUM, 12, 0, [1, 3, 4, 0])), { widgets, log });
    expect(widgets[10].value).toBe(true);
    expect(widgets[11].value).toBe('ok');
    expect(widgets[12].value).toBe(4);
    expect(log.lines.error.join('\n')).toMatch(/reported the wrong size of 10\. Expected checksum is 9999 but saw/);
  });

  it('a record shorter than its decoder reads is reported and the next one decodes', () => {
    const widgets = [];
    widgets[10] = { type: T.ENUM, dirty: 0 };
    widgets[11] = { type: T.BOOL_SWITCH, dirty: 0 };
    const short = [T.ENUM, 3, 10, 0, 1, 3, 9999];
    const log = quietLog();
    decodeReply(words(short, record(T.BOOL_SWITCH, 11, 0, [0, 0, 1, 3, 1])), { widgets, log });
    expect(widgets[11].value).toBe(true);
    expect(log.lines.error.length).toBeGreaterThan(0);
  });

  it('a long-form length word (bit 15 of the type) is read', () => {
    const widgets = [];
    widgets[11] = { type: T.STRING, dirty: 0 };
    const payload = [0, 0, 1, 3, ...packText(ascii('long'))];
    const log = quietLog();
    decodeReply(words([T.STRING | 0x8000, payload.length + 1, 0, 11, 0, ...payload, 9999]), { widgets, log });
    expect(widgets[11].value).toBe('long');
    expect(log.lines.error).toEqual([]);
  });
});

describe('texts in words', () => {
  it.each([
    [[0x6162, 0x6300], 'abc'],
    [[0xc3b5], '\u00f5'], // a 181 inside a UTF-8 sequence stays part of it
    [[0xb500], '\u00b5'],
    [[0xe282, 0xac00], '\u20ac'],
  ])('%j -> %s', (w, text) => expect(wordsToText(w, 0, w.length)).toBe(text));
});

function requestFor(widget, { id = 4417, pixelRatio = 1, triggers = [], seq = 1 } = {}) {
  const widgets = [];
  widgets[id] = widget;
  let counter = seq;
  return buildRequest({
    widgets, guiIndex: 12, triggers: new Set(triggers), active: new Map([[id, 1]]),
    sequence: { next: () => counter++ }, pixelRatio, log: quietLog(),
  });
}

describe('request encoding', () => {
  const floatBits = (x) => new Uint32Array(new Float32Array([x]).buffer)[0];
  const cases = [
    ['unchanged element', { type: T.DEC, dirty: 0, forced: false }, 'update12/4417,0,0,0,0/'],
    ['forced element', { type: T.DEC, dirty: 0, forced: true }, 'update12/4417,0,0,0,1/'],
    ['switch set', { type: T.BOOL_SWITCH, dirty: 2, dirty_value: true }, 'update12/4417,0,0,0,0,1/'],
    ['decimal 9000', { type: T.DEC, dirty: 2, value: '9000' }, 'update12/4417,0,0,0,0,0,57,48,48,48/'],
    ['empty text', { type: T.STRING, dirty: 2, value: '' }, 'update12/4417,0,0,0,0,0,/'],
    ['text in UTF-8', { type: T.STRING, dirty: 1, value: '\u00b5' }, 'update12/4417,0,0,0,0,0,194,181/'],
    ['option -2', { type: T.ENUM, dirty: 2, dirty_value: '-2' }, 'update12/4417,0,0,0,0,65534,65535/'],
    ['option 70000', { type: T.ENUM, dirty: 2, dirty_value: 70000 }, 'update12/4417,0,0,0,0,4464,1/'],
    ['slider drag', { type: T.SLIDER, dirty: 1, dirty_position: 0.5, stepMode: 1 }, `update12/4417,0,0,0,0,1,${floatBits(0.5)},1/`],
    ['slider steps', { type: T.SLIDER, dirty: 2, dirty_steps: -3, stepMode: 2 }, `update12/4417,0,0,0,0,2,${floatBits(-3)},2/`],
    ['slider text', { type: T.SLIDER, dirty: 0, dirty_t: 2, dirty_text: '-6' }, 'update12/4417,0,0,0,0,3,45,54/'],
    ['button', { type: T.BUTTON, dirty: 1, forced: true }, 'update12/4417,0,0,0,1,5/'],
    ['list add at 2', { type: T.LISTMANAGER, dirty: 2, list_index: 2 }, 'update12/4417,0,0,0,0,2,2,0/'],
    ['list remove at 0', { type: T.LISTMANAGER, dirty: 1, list_index: 0 }, 'update12/4417,0,0,0,0,1,0,0/'],
    ['message slots dismissed', { type: T.ORBECKKOEKERROR, errors: [{ dirty: 0 }, { dirty: 1 }, undefined, { dirty: 1 }] }, 'update12/4417,0,0,0,0,1,3/'],
    ['canvas without a live view', { type: T.MPX, view: [{ destroyed: true }] }, 'update12/4417,0,0,0,1/'],
  ];
  it.each(cases)('%s', (name, widget, text) => {
    expect(requestFor(widget, { seq: 5 })).toBe(text);
    expect(widget.forced).toBe(false);
  });

  it('trigger records come first, numbered by the shared counter', () => {
    expect(requestFor({ type: T.BUTTON, dirty: 1 }, { triggers: [900, 901], seq: 3 }))
      .toBe('update12/900,0,0,0,0,3/901,0,0,0,0,4/4417,0,0,0,0,5/');
  });

  it('counters that count down as they are sent', () => {
    const button = { type: T.BUTTON, dirty: 1 };
    expect(requestFor(button)).toBe('update12/4417,0,0,0,0,1/');
    expect(requestFor(button)).toBe('update12/4417,0,0,0,0/');
    const list = { type: T.LISTMANAGER, dirty: 2, list_index: 1 };
    requestFor(list);
    expect(requestFor(list)).toBe('update12/4417,0,0,0,0/');
  });

  it('two live views of one canvas each get a record, in device pixels', () => {
    const scope = {
      type: T.WAVE, forced: false,
      view: [
        { browserWidth: 300.4, browserHeight: 100, viewing: true, forced: true },
        { destroyed: true },
        { browserWidth: 0, browserHeight: 0, viewing: false, forced: true },
      ],
    };
    expect(requestFor(scope, { pixelRatio: 2 })).toBe('update12/4417,0,600,200,1/4417,2,0,0,1/');
    // A view on screen loses its forced flag once sent; one off screen keeps it.
    expect(requestFor(scope, { pixelRatio: 2 })).toBe('update12/4417,0,600,200,0/4417,2,0,0,1/');
  });

  it('zoom steps go out once each: 32758 to zoom in, 32778 to zoom out', () => {
    const view = { browserWidth: 200, browserHeight: 80, viewing: true, forced: false, dirty: 1, dirty_value: -10 };
    const scope = { type: T.WAVE, view: [view] };
    expect(requestFor(scope)).toBe('update12/4417,0,200,80,0,32758/');
    expect(requestFor(scope)).toBe('update12/4417,0,200,80,0/');
    Object.assign(view, { dirty: 1, dirty_value: 10 });
    expect(requestFor(scope)).toBe('update12/4417,0,200,80,0,32778/');
  });

  it('a secret goes as typed, like every text: no digest, nothing left out', () => {
    for (const [id, text] of [[11284, 's3cret'], [11286, '0123456789abcdef0123456789abcdef'], [11284, 'x\u20ac']]) {
      expect(requestFor({ id, type: T.STRING, dirty: 2, value: text }, { id }))
        .toBe(`update12/${id},0,0,0,0,0,` + Array.from(Buffer.from(text, 'utf8')).join(',') + '/');
    }
  });

  it('an element the page does not declare is skipped with an error', () => {
    const log = quietLog();
    const text = buildRequest({ widgets: [], guiIndex: 3, triggers: new Set(), active: new Map([[55, 1]]),
      sequence: { next: () => 1 }, pixelRatio: 1, log });
    expect(text).toBe('update3/');
    expect(log.lines.error).toEqual(['Widget #55 does not exist']);
  });
});

describe('changes of elements the page no longer shows', () => {
  // The destination port was typed and left, then its page went: the page
  // shows the switch only.
  function page() {
    const widgets = [];
    widgets[4417] = { type: T.DEC, dirty: 1, value: '9000', forced: false };
    widgets[8088] = { type: T.BOOL_SWITCH, dirty: 0, forced: false };
    let counter = 1;
    const pending = new Set([4417]);
    const request = (round = null) => buildRequest({
      widgets, guiIndex: 12, triggers: new Set(), active: new Map([[8088, 1]]), pending,
      sequence: { next: () => counter++ }, pixelRatio: 1, log: quietLog(), round,
    });
    return { widgets, pending, request };
  }

  it('are sent once, again only when their request got no reply, and left out once settled', () => {
    const { widgets, pending, request } = page();
    const round = (n, answered) => request({ request: n, answered });
    expect(round(1, 0)).toBe('update12/4417,0,0,0,0,0,57,48,48,48/8088,0,0,0,0/');
    expect(round(2, 1)).toBe('update12/8088,0,0,0,0/'); // request 1 answered: it waits to be settled
    expect(round(3, 1)).toBe('update12/8088,0,0,0,0/');
    widgets[4417].sent_in = 0; // a new change
    expect(round(4, 3)).toBe('update12/4417,0,0,0,0,0,57,48,48,48/8088,0,0,0,0/');
    expect(round(5, 3)).toBe('update12/4417,0,0,0,0,0,57,48,48,48/8088,0,0,0,0/'); // request 4 never answered
    settleWrites(widgets, pending, 4);
    expect(widgets[4417].dirty).toBe(1); // sent again in 5: not settled by 4's reply
    settleWrites(widgets, pending, 5);
    expect(widgets[4417].dirty).toBe(0);
    decodeReply(words(record(T.DEC, 4417, 0, [0, 0, 1, ACTIVE_EDITABLE, ...packText(ascii('8854'))])),
      { widgets, log: quietLog() });
    expect(widgets[4417].value).toBe('8854');
    expect(round(6, 5)).toBe('update12/8088,0,0,0,0/');
    expect([...pending]).toEqual([]);
  });

  it("a slider's typed number goes once per change", () => {
    const widgets = [];
    widgets[542] = { type: T.SLIDER, dirty: 0, dirty_t: 1, sent_t_in: 0, dirty_text: '6' };
    const pending = new Set([542]);
    const request = (n, answered) => buildRequest({ widgets, guiIndex: 12, triggers: new Set(), active: new Map([[542, 1]]),
      pending, sequence: { next: () => 1 }, pixelRatio: 1, log: quietLog(), round: { request: n, answered } });
    expect(request(1, 0)).toBe('update12/542,0,0,0,0,3,54/');
    expect(request(2, 1)).toBe('update12/542,0,0,0,0/');
    settleWrites(widgets, pending, 1);
    expect(widgets[542].dirty_t).toBe(0);
  });

  // Rows are addressed by their place: a port committed in row 2 and then
  // row 1 deleted must write row 2 before the rows move up, whichever of
  // the two the page mounted first.
  it.each([
    ['the list first', [6998, 4418]], ['the port first', [4418, 6998]],
  ])("the operator's changes go first, in the order they were made (%s on the page)", (name, order) => {
    const widgets = [];
    widgets[6998] = { type: T.LISTMANAGER, id: 6998, dirty: 0, forced: false };
    widgets[4418] = { type: T.DEC, id: 4418, dirty: 0, value: '22502', forced: false };
    widgets[5] = { type: T.BOOL_SWITCH, id: 5, dirty: 0, forced: false };
    const active = new Map([[5, 1], ...order.map((id) => [id, 1])]);
    const pending = new Set();
    let changes = 0;
    const change = (w, fields) => { Object.assign(w, fields, { change_order: ++changes }); pending.add(w.id); };
    change(widgets[4418], { value: '22506', dirty: 1, sent_in: 0 });
    change(widgets[6998], { dirty: 1, list_index: 0 });
    const text = buildRequest({ widgets, guiIndex: 12, triggers: new Set(), active, pending,
      sequence: { next: () => 1 }, pixelRatio: 1, log: quietLog(), round: { request: 1, answered: 0 } });
    expect(text).toBe('update12/4418,0,0,0,0,0,50,50,53,48,54/6998,0,0,0,0,1,0,0/5,0,0,0,0/');
    // A change made after the delete goes after it.
    change(widgets[4418], { value: '22507', dirty: 1, sent_in: 0 });
    change(widgets[6998], { dirty: 2, list_index: 2 });
    change(widgets[5], { dirty: 1, dirty_value: true, sent_in: 0 });
    const leaving = buildLeavingRequest({ widgets, guiIndex: 12, pending, sequence: { next: () => 1 } });
    expect(leaving).toBe('update12/4418,0,0,0,0,0,50,50,53,48,55/6998,0,0,0,0,2,2,0/5,0,0,0,0,1/');
  });

  it('a change of a shown element goes once, in its own record', () => {
    const { widgets, pending, request } = page();
    pending.add(8088);
    Object.assign(widgets[8088], { dirty: 2, dirty_value: true });
    expect(request()).toBe('update12/8088,0,0,0,0,1/4417,0,0,0,0,0,57,48,48,48/');
  });

  it('a page that goes sends the waiting changes alone; nothing when none waits', () => {
    const { widgets, pending } = page();
    const leaving = () => buildLeavingRequest({ widgets, guiIndex: 12, pending, sequence: { next: () => 7 } });
    expect(leaving()).toBe('update12/4417,0,0,0,0,0,57,48,48,48/');
    widgets[4417].dirty = 0;
    expect(leaving()).toBe(null);
  });

  it.each([
    [{ type: T.DEC, dirty: 1 }, true], [{ type: T.DEC, dirty: 0 }, false],
    [{ type: T.SLIDER, dirty: 0, dirty_t: 1 }, true], [{ type: T.SLIDER, dirty: 0, dirty_t: 0 }, false],
    [{ type: T.SLIDER, dirty: 1 }, true], [{ type: T.BUTTON, dirty: 1 }, true],
    [{ type: T.ORBECKKOEKERROR, errors: [undefined, { dirty: 1 }] }, true],
    [{ type: T.ORBECKKOEKERROR, errors: [{ dirty: 0 }] }, false],
    [{ type: T.WAVE, dirty: 1, view: [{ dirty: 1 }] }, false],
  ])('%o waits: %s', (widget, waits) => expect(writePending(widget)).toBe(waits));
});
